// The error triple every public class keeps, and the one place a failure is turned into it.
#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "lwNetError.h"

namespace lw::detail {

// A failure as found inside the library: which entry of the closed list, the peer's, OS's or
// OpenSSL's own words, and the underlying error code when there was one.
struct lwFailure {
  lwNetError error = lwNetError::None;
  std::string detail;
  boost::system::error_code cause;

  explicit operator bool() const { return error != lwNetError::None; }
};

inline lwFailure lwFail(lwNetError error, std::string detail = {},
                        boost::system::error_code cause = {}) {
  return lwFailure{error, std::move(detail), cause};
}

// "text: detail"; the detail is left out when it only repeats the text.
std::string lwComposeMessage(lwNetError error, std::string_view detail);

// "250 ms" or "10 s", for time-out messages.
std::string lwDurationText(std::chrono::milliseconds duration);

// The errno-style number of a failure, for lwSocket.
int lwErrnoFor(const lwFailure& failure);

struct lwErrorState {
  int code = 0;
  std::string message;
  std::string source;

  void Clear() {
    code = 0;
    message.clear();
    source.clear();
  }
  // As the HTTP client and TLS context report it: the lwNetError number.
  void SetNet(const lwFailure& failure, std::string origin) {
    code = static_cast<int>(failure.error);
    message = lwComposeMessage(failure.error, failure.detail);
    source = std::move(origin);
  }
  // As lwSocket reports it: an errno number.
  void SetErrno(const lwFailure& failure, std::string origin) {
    code = lwErrnoFor(failure);
    message = lwComposeMessage(failure.error, failure.detail);
    source = std::move(origin);
  }
};

}  // namespace lw::detail
