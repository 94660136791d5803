// One TCP connection, plain or TLS, driven synchronously on its owner's io_context with a
// deadline on every wait. The HTTP client and lwSocket are built on it (and later FTP and
// WebSocket clients).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lwErrorState.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Where the response reader takes its bytes from: a connection, or a test's canned pieces.
class lwByteSource {
 public:
  virtual ~lwByteSource() = default;
  // Reads at most buffer.size() bytes; 0 with ec set on failure or end of stream.
  virtual size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) = 0;
};

// A point in time a step must be done by, and the time-out it came from (for messages).
struct lwDeadline {
  Clock::time_point at;
  std::chrono::milliseconds length;

  static lwDeadline After(std::chrono::milliseconds length) {
    return lwDeadline{Clock::now() + length, length};
  }
};

// Resolves a host name (or takes an IP literal) within a deadline. The lookup runs on a
// thread of its own so that a slow resolver cannot hold the caller past the deadline.
lwFailure lwResolve(const std::string& host, uint16_t port, bool ipv4Only,
                    const lwDeadline& deadline, std::vector<asio::ip::tcp::endpoint>& out);

bool lwIsIpLiteral(const std::string& host);

class lwConnection final : public lwByteSource {
 public:
  explicit lwConnection(asio::io_context& context);
  ~lwConnection() override;

  // Tries the endpoints in order until one connects, before the deadline.
  lwFailure Connect(const std::vector<asio::ip::tcp::endpoint>& endpoints,
                    const lwDeadline& deadline);
  // TLS client handshake over the connected socket: SNI and host name check for a name,
  // IP address check for an IP literal.
  lwFailure StartTls(asio::ssl::context& context, const std::string& host,
                     const lwDeadline& deadline);

  void SetReadTimeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }
  void SetWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
  std::chrono::milliseconds ReadTimeout() const { return readTimeout_; }

  size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  // Writes the whole request with Beast's serializer; returns the bytes written.
  size_t Write(http::request<http::string_body>& request, error_code& ec);

  void Close();
  bool IsOpen() const;
  bool IsTls() const { return tls_ != nullptr; }
  asio::ip::tcp::endpoint Remote() const { return remote_; }
  uint64_t BytesRead() const { return bytesRead_; }
  uint64_t BytesWritten() const { return bytesWritten_; }

  beast::tcp_stream& Tcp() { return tcp_; }

 private:
  // Runs the started operation to its end; the stream's expiry bounds it.
  void Run();

  asio::io_context& context_;
  beast::tcp_stream tcp_;
  std::unique_ptr<asio::ssl::stream<beast::tcp_stream&>> tls_;
  asio::ip::tcp::endpoint remote_;
  std::chrono::milliseconds readTimeout_{30000};
  std::chrono::milliseconds writeTimeout_{30000};
  uint64_t bytesRead_ = 0;
  uint64_t bytesWritten_ = 0;
};

// Classification of a failed read for the reader: time-out, early close or other.
lwFailure lwReadFailure(const error_code& ec, std::chrono::milliseconds timeout);
