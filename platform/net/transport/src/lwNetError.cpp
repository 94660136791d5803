/*
 * Gives failures their public form: a fixed text for each lwNetError, a message that joins this
 * text with the failure's own detail, and an errno number. lwErrorState calls these functions when
 * it stores a failure. They keep no state, so any thread may call them.
 */
#include "lwNetError.h"

#include <array>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cctype>
#include <cerrno>

#include "lwErrorState.h"

namespace {

// Indexed by the enumerator's number, so the order must follow lwNetError. A new error needs its
// text here and a larger size: a missing last entry would be a null pointer, which
// lwComposeMessage cannot turn into a string.
constexpr std::array<const char*, 26> kTexts = {
    "no error",
    "invalid address",
    "unsupported scheme",
    "name resolution failed",
    "connection refused",
    "connect timed out",
    "connect failed",
    "TLS context unusable",
    "TLS handshake failed",
    "send failed",
    "read timed out",
    "connection closed before the response was complete",
    "malformed response",
    "header block too large",
    "body too large",
    "invalid request",
    "invalid argument",
    "receive failed",
    "not connected",
    "line too long",
    "chunked framing too large",
    "local file failure",
    "proxy failed",
    "redirect refused",
    "transfer stopped by the caller",
    "the server answered with an error status",
};

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

const char* lwNetErrorText(lwNetError error) {
  // A negative value wraps to a huge index and so also gets the fallback text.
  const auto index = static_cast<size_t>(error);
  return index < kTexts.size() ? kTexts[index] : "unknown error";
}

namespace lw::detail {

std::string lwComposeMessage(lwNetError error, std::string_view detail) {
  std::string message = lwNetErrorText(error);
  // "Connection refused" as detail adds nothing to "connection refused", while "over 8192 bytes"
  // gives "line too long: over 8192 bytes".
  if (!detail.empty() && !SameText(detail, message)) {
    message += ": ";
    message += detail;
  }
  return message;
}

std::string lwDurationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  // 10000 gives "10 s", 1500 stays "1500 ms", and 0 gives "0 s".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

int lwErrnoFor(const lwFailure& failure) {
  const auto& cause = failure.cause;
  // The cause outranks the error entry because it is more exact. Beast's time-out has a category
  // of its own, so it needs this test; a system error already carries the number wanted. Other
  // causes, such as Asio's end of file, fall through to the switch.
  if (cause == boost::beast::error::timeout) return ETIMEDOUT;
  if (cause && cause.category() == boost::system::system_category()) return cause.value();
  switch (failure.error) {
    case lwNetError::None:
      return 0;
    case lwNetError::NameResolution:
      return lwHostNotFoundErrno;
    case lwNetError::ConnectionRefused:
      return ECONNREFUSED;
    case lwNetError::ConnectTimeout:
    case lwNetError::ReadTimeout:
      return ETIMEDOUT;
    case lwNetError::ClosedEarly:
      return ECONNRESET;
    case lwNetError::MalformedResponse:
      return EPROTO;
    case lwNetError::HeaderTooLarge:
    case lwNetError::BodyTooLarge:
    case lwNetError::FramingTooLarge:
    case lwNetError::LineTooLong:
      return EMSGSIZE;
    case lwNetError::NotConnected:
      return ENOTCONN;
    case lwNetError::InvalidAddress:
    case lwNetError::InvalidRequest:
    case lwNetError::InvalidArgument:
      return EINVAL;
    default:
      return EIO;
  }
}

}  // namespace lw::detail
