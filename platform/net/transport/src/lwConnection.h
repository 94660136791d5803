// One TCP connection, plain or TLS, as a byte stream: connect, TLS client handshake (resuming
// a session when given one), read some, write all, close. It is driven synchronously on its
// owner's io_context with a deadline on every wait, and knows nothing of any protocol; HTTP,
// lwSocket and FTP are built on it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lwByteSource.h"
#include "lwConnectSteps.h"
#include "lwErrorState.h"
#include "lwTLSSession.h"

namespace lw::detail {

class lwConnection final : public lwByteSource {
 public:
  using TlsStream = asio::ssl::stream<beast::tcp_stream&>;

  explicit lwConnection(asio::io_context& context);
  ~lwConnection() override;
  lwConnection(const lwConnection&) = delete;
  lwConnection& operator=(const lwConnection&) = delete;

  // Tries the endpoints in order until one connects, before the deadline.
  lwFailure Connect(const std::vector<tcp::endpoint>& endpoints, const lwDeadline& deadline);
  // Takes over a socket connected by other means (an accepted one); it must belong to the
  // same io_context.
  void Adopt(tcp::socket socket);

  // TLS client handshake over the connected socket, verified as lwSetUpTlsClient sets up.
  // With a session, the handshake offers to resume it; TlsSessionReused() tells whether the
  // peer did. With protocols (ALPN wire format: length-prefixed names, most wanted first),
  // the handshake offers them; AlpnProtocol() tells which one the peer chose.
  lwFailure StartTls(asio::ssl::context& context, const std::string& host,
                     const lwDeadline& deadline, const lwTLSSession& resume = {},
                     std::string_view protocols = {});
  // The protocol the peer chose by ALPN ("h2", "http/1.1"), empty when none was chosen.
  std::string AlpnProtocol() const;
  // The connection's current TLS session, for another connection to resume (empty without
  // TLS). Take it anew for each resumption: a TLS 1.3 ticket serves one handshake, and the
  // tickets come after the handshake, with the first bytes read.
  lwTLSSession TlsSession() const;
  bool TlsSessionReused() const;

  void SetReadTimeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }
  void SetWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
  std::chrono::milliseconds ReadTimeout() const override { return readTimeout_; }
  std::chrono::milliseconds WriteTimeout() const { return writeTimeout_; }

  size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  size_t ReadSomeBefore(asio::mutable_buffer buffer, Clock::time_point limit,
                        error_code& ec) override;
  // Over TLS, goes on reading records while more are already received (decrypted bytes held
  // by OpenSSL, or bytes waiting in the socket); a plain read takes all there is anyway. A
  // failure after some bytes were read is left for the next read to report.
  size_t ReadMany(asio::mutable_buffer buffer, error_code& ec) override;
  // For a connection driven by an event loop (HTTP/2's I/O thread) once its socket is
  // readable: the bulk TLS read of ReadMany without any wait, what the socket and OpenSSL hold
  // now. 0 with asio::error::would_block when no whole record is at hand yet, or with
  // asio::error::try_again when OpenSSL must first send (the stream's own read handles that).
  // Only while CanReadAvailable(); otherwise the stream's own asynchronous read is the way.
  bool CanReadAvailable(size_t size) const { return tls_ && CanReadTlsDirect(size); }
  size_t ReadAvailable(asio::mutable_buffer buffer, error_code& ec);
  // Whether OpenSSL holds received bytes no read has taken yet.
  bool TlsHasPending() const;
  // Whether bytes (or the peer's close) can be read within the wait, without reading any and
  // without the time-out that ends a timed read (which closes the connection).
  bool WaitReadable(std::chrono::milliseconds wait);
  // Writes every byte, within the write time-out; returns the bytes written (fewer on failure,
  // with ec set: beast::error::timeout when the peer did not take them in time).
  size_t WriteAll(std::string_view bytes, error_code& ec);

  // Closes at once (no TLS close_notify: waiting for the peer's answer would be one more
  // wait for nothing). Safe to call twice.
  void Close();
  bool IsOpen() const;
  // Whether an idle connection can no longer carry a new exchange: it is closed, the peer has
  // closed or reset it, or it holds bytes no one asked for (a stale or unsolicited answer).
  bool IsStale() const;
  bool IsTls() const { return tls_ != nullptr; }
  tcp::endpoint Remote() const { return remote_; }
  tcp::endpoint Local() const;
  uint64_t BytesRead() const { return bytesRead_; }
  uint64_t BytesWritten() const { return bytesWritten_; }

  // For a client that drives a stream of its own over this connection.
  asio::io_context& Context() { return context_; }
  beast::tcp_stream& Tcp() { return tcp_; }
  TlsStream* Tls() { return tls_.get(); }

 private:
  size_t ReadUntil(asio::mutable_buffer buffer, Clock::time_point expiry, error_code& ec);
  // Plain TCP without the reactor: what is at hand, else one poll() within the expiry.
  size_t ReadPlain(asio::mutable_buffer buffer, Clock::time_point expiry, error_code& ec);
  // Plain TCP: sends what the socket takes now, without waiting; the rest is left to Asio.
  size_t SendAtHand(std::string_view bytes, error_code& ec);
  // The bulk TLS read of ReadMany: SSL_read straight from the socket (see the .cpp).
  bool CanReadTlsDirect(size_t size) const;
  size_t ReadTlsDirect(asio::mutable_buffer buffer, error_code& ec, bool wait = true);
  // Reports, once, a failure a direct read met after it had bytes to return.
  bool TakeDeferredFailure(error_code& ec);

  asio::io_context& context_;
  beast::tcp_stream tcp_;
  std::unique_ptr<TlsStream> tls_;
  tcp::endpoint remote_;
  std::chrono::milliseconds readTimeout_ = kDefaultIoTimeout;
  std::chrono::milliseconds writeTimeout_ = kDefaultIoTimeout;
  uint64_t bytesRead_ = 0;
  uint64_t bytesWritten_ = 0;
  error_code deferredFailure_;
  bool answerDue_ = false;  // the last call wrote: the next read most likely has to wait
};

}  // namespace lw::detail
