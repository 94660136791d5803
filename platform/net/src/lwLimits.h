// Every time-out and size limit the library applies, in one place: the public defaults of
// lwDefaults.h and the internal limits no caller changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "lwDefaults.h"

namespace lw::detail {

using lw::kDefaultBodyLimit;
using lw::kDefaultConnectTimeout;
using lw::kDefaultHeaderLimit;
using lw::kDefaultIoTimeout;

// One line of a line protocol (an FTP reply line), without its CRLF.
inline constexpr size_t kLineLimit = 8 * 1024;

}  // namespace lw::detail
