// Writing onto the end of a std::string without zero-filling the bytes first
// (std::string::resize would write every byte once more before the real writer does).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "lwByteSource.h"

namespace lw::detail {

// Lets `write` put at most `room` bytes onto the end of `text` (room must fit in its
// capacity); `write` returns how many it wrote, which is what this returns.
size_t lwAppendInPlace(std::string& text, size_t room, const std::function<size_t(char*)>& write);

// Reads at most `room` bytes from the source (ReadMany) onto the end of `text`; `room` must fit
// in its capacity. Returns the bytes read (0 with ec set on failure or end of stream).
size_t lwReadOnto(std::string& text, size_t room, lwByteSource& source, error_code& ec);

}  // namespace lw::detail
