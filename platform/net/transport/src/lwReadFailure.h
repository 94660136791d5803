// How a failed read is reported, the same way by every reader of the library (lines, HTTP
// responses, proxy answers, FTP data).
#pragma once

#include <chrono>

#include "lwErrorState.h"

namespace lw::detail {

// Classification of a failed read: time-out, early close or other.
lwFailure lwReadFailure(const boost::system::error_code& ec, std::chrono::milliseconds timeout);

}  // namespace lw::detail
