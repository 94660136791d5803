// The transport's shared vocabulary: the library's internal names for its dependencies, the
// deadline a step must keep, and the byte source every protocol reader takes its bytes from.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>

#include "lwLimits.h"

namespace lw::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A point in time a step must be done by, and the time-out it came from (for messages).
struct lwDeadline {
  Clock::time_point at;
  std::chrono::milliseconds length;

  static lwDeadline After(std::chrono::milliseconds length) {
    return lwDeadline{Clock::now() + length, length};
  }
  bool Passed() const { return Clock::now() >= at; }
};

// Where a reader takes its bytes from: a connection, or a test's canned pieces.
class lwByteSource {
 public:
  virtual ~lwByteSource() = default;
  // Reads at most buffer.size() bytes; 0 with ec set on failure or end of stream. A read
  // that gets nothing within the source's read time-out fails with beast::error::timeout.
  virtual size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) = 0;
  // The same, but ends by `limit` at the latest (beast::error::timeout), for a step that must
  // be whole by a deadline however the bytes trickle in.
  virtual size_t ReadSomeBefore(asio::mutable_buffer buffer, Clock::time_point limit,
                                error_code& ec) {
    (void)limit;
    return ReadSome(buffer, ec);
  }
  // For bulk transfers: at least one byte, then whatever more is already at hand, in one call
  // (a TLS connection otherwise hands out one record, 16 KiB, per read).
  virtual size_t ReadMany(asio::mutable_buffer buffer, error_code& ec) {
    return ReadSome(buffer, ec);
  }
  // The idle time-out of one read, for messages.
  virtual std::chrono::milliseconds ReadTimeout() const { return kDefaultIoTimeout; }
};

}  // namespace lw::detail
