// Reading from a byte source straight onto the end of a std::string, without zero-filling the
// bytes first (std::string::resize would write every byte once more before the read does).
#pragma once

#include <string>

#include "lwByteSource.h"

namespace lw::detail {

// Reads at most `room` bytes from the source (ReadMany) onto the end of `text`; `room` must fit
// in its capacity. Returns the bytes read (0 with ec set on failure or end of stream).
size_t lwReadOnto(std::string& text, size_t room, lwByteSource& source, error_code& ec);

}  // namespace lw::detail
