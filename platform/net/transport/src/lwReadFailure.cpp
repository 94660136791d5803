/*
 * Sorts the error of a failed read into time-out, early close or other failure, keeping the
 * original code as the cause; the time-out passed in serves only the message.
 */
#include "lwReadFailure.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>

#include "lwByteSource.h"

namespace lw::detail {

lwFailure lwReadFailure(const error_code& ec, std::chrono::milliseconds timeout) {
  if (ec == beast::error::timeout)
    return lwFail(lwNetError::ReadTimeout, "nothing received within " + lwDurationText(timeout),
                  ec);
  // stream_truncated is a TLS connection closed without its closing alert.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
    return lwFail(lwNetError::ClosedEarly, "the peer closed the connection", ec);
  if (ec == asio::error::connection_reset) return lwFail(lwNetError::ClosedEarly, ec.message(), ec);
  return lwFail(lwNetError::ReadFailed, ec.message(), ec);
}

}  // namespace lw::detail
