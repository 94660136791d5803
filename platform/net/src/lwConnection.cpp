// One connection as a byte stream: each call starts one operation and runs the owner's
// io_context until it ends, the stream's expiry bounding the wait.
#include "lwConnection.h"

#include <poll.h>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace lw::detail {

// Turns asynchronous socket operations into blocking calls. A handshake, read or write presets its
// result, sets an expiry, starts the operation and lets lwRunOnce drive context_; the handlers
// store into locals of the call, so they must have run before it returns. Connect or Adopt
// supplies the socket, and StartTls may then layer tls_ over tcp_, after which reads and writes go
// through tls_.
lwConnection::lwConnection(asio::io_context& context) : context_(context), tcp_(context) {}

lwConnection::~lwConnection() { Close(); }

lwFailure lwConnection::Connect(const std::vector<tcp::endpoint>& endpoints,
                                const lwDeadline& deadline) {
  return lwConnectStream(tcp_, context_, endpoints, deadline, remote_);
}

void lwConnection::Adopt(tcp::socket socket) {
  // Drops the old TLS layer and socket first, so no earlier session is applied to the new peer.
  Close();
  error_code ec;
  remote_ = socket.remote_endpoint(ec);
  tcp_.socket() = std::move(socket);
  tcp_.socket().set_option(tcp::no_delay(true), ec);
}

lwFailure lwConnection::StartTls(asio::ssl::context& context, const std::string& host,
                                 const lwDeadline& deadline, const lwTlsSession& resume) {
  // The TLS stream refers to tcp_ rather than owning a socket, so the expiry set on tcp_ below
  // bounds the handshake too.
  tls_ = std::make_unique<TlsStream>(tcp_, context);
  SSL* ssl = tls_->native_handle();
  lwSetUpTlsClient(ssl, host);
  // Must come before the handshake, whose first message offers the session to the server.
  if (resume) SSL_set_session(ssl, resume.Get());

  error_code result = asio::error::would_block;
  tcp_.expires_at(deadline.at);
  tls_->async_handshake(asio::ssl::stream_base::client, [&](const error_code& ec) { result = ec; });
  lwRunOnce(context_);
  if (!result) return {};
  return lwTlsHandshakeFailure(result, ssl, deadline);
}

lwTlsSession lwConnection::TlsSession() const {
  if (!tls_) return {};
  // SSL_get1_session adds a reference that has to be released, so it is handed straight to the
  // owning object.
  return lwTlsSession::Adopt(SSL_get1_session(const_cast<TlsStream&>(*tls_).native_handle()));
}

bool lwConnection::TlsSessionReused() const {
  return tls_ && SSL_session_reused(const_cast<TlsStream&>(*tls_).native_handle()) == 1;
}

size_t lwConnection::ReadUntil(asio::mutable_buffer buffer, Clock::time_point expiry,
                               error_code& ec) {
  error_code result = asio::error::would_block;
  size_t got = 0;
  const auto done = [&](const error_code& e, size_t n) {
    result = e;
    got = n;
  };
  tcp_.expires_at(expiry);
  if (tls_)
    tls_->async_read_some(buffer, done);
  else
    tcp_.async_read_some(buffer, done);
  lwRunOnce(context_);
  bytesRead_ += got;
  ec = result;
  return got;
}

size_t lwConnection::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  return ReadUntil(buffer, Clock::now() + readTimeout_, ec);
}

size_t lwConnection::ReadSomeBefore(asio::mutable_buffer buffer, Clock::time_point limit,
                                    error_code& ec) {
  // The earlier bound wins: with a read time-out of 30 s, a limit 5 s away ends the wait after 5
  // s, one 60 s away after 30 s.
  return ReadUntil(buffer, std::min(Clock::now() + readTimeout_, limit), ec);
}

size_t lwConnection::ReadMany(asio::mutable_buffer buffer, error_code& ec) {
  if (!tls_) return ReadSome(buffer, ec);
  SSL* ssl = tls_->native_handle();
  // Tells async_read how many more bytes to ask for, 0 ending it. With a 16384-byte buffer and
  // 4096 bytes read, it asks for 12288 more if data is pending and otherwise stops at 4096.
  const auto moreAtHand = [this, ssl, size = buffer.size()](const error_code& e,
                                                            size_t sofar) -> size_t {
    if (e) return 0;
    if (sofar == 0) return size;  // the first read waits as ReadSome does
    error_code ignored;
    // SSL_pending counts bytes already decrypted, available those still encrypted in the socket.
    // The latter may be part of a record, so the next read can still wait, bounded by the timer.
    const bool pending = SSL_pending(ssl) > 0 || tcp_.socket().available(ignored) > 0;
    return pending ? size - sofar : 0;
  };
  // One timer for the whole call instead of the stream's own, which it would arm for every
  // record read on the way.
  tcp_.expires_never();
  asio::steady_timer timer(context_);
  timer.expires_after(readTimeout_);
  bool timedOut = false;
  timer.async_wait([&](const error_code& e) {
    if (e) return;
    timedOut = true;
    error_code ignored;
    // Makes the pending read complete with an error, which lets the call end.
    tcp_.socket().cancel(ignored);
  });
  error_code result = asio::error::would_block;
  size_t got = 0;
  asio::async_read(*tls_, buffer, moreAtHand, [&](const error_code& e, size_t n) {
    result = e;
    got = n;
    // Ends the timer's wait with the read, as its handler refers to locals of this call.
    timer.cancel();
  });
  lwRunOnce(context_);
  bytesRead_ += got;
  if (got > 0) {
    ec = {};  // a failure after some bytes shows on the next read
    return got;
  }
  ec = timedOut ? error_code(beast::error::timeout) : result;
  if (timedOut) Close();  // as the stream does on its own time-outs
  return 0;
}

size_t lwConnection::WriteAll(std::string_view bytes, error_code& ec) {
  error_code result = asio::error::would_block;
  size_t sent = 0;
  const auto done = [&](const error_code& e, size_t n) {
    result = e;
    sent = n;
  };
  const asio::const_buffer buffer(bytes.data(), bytes.size());
  // Set once, so the time-out covers the whole write and not each piece of it.
  tcp_.expires_after(writeTimeout_);
  if (tls_)
    asio::async_write(*tls_, buffer, done);
  else
    asio::async_write(tcp_, buffer, done);
  lwRunOnce(context_);
  bytesWritten_ += sent;
  ec = result;
  // On failure this can be less than bytes.size(), with ec telling why.
  return sent;
}

void lwConnection::Close() {
  // The TLS layer goes first because it refers to tcp_. No TLS close message is sent, and closing
  // twice does no harm.
  tls_.reset();
  error_code ignored;
  if (tcp_.socket().is_open()) tcp_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  tcp_.close();
}

bool lwConnection::IsOpen() const { return tcp_.socket().is_open(); }

bool lwConnection::IsStale() const {
  if (!IsOpen()) return true;
  // Decrypted bytes left inside OpenSSL would not show in the poll below.
  if (tls_ && SSL_pending(const_cast<TlsStream&>(*tls_).native_handle()) > 0) return true;
  pollfd check{};
  check.fd = const_cast<beast::tcp_stream&>(tcp_).socket().native_handle();
  check.events = POLLIN | POLLRDHUP;
  // Readable means bytes or the peer's close: either way not a clean idle connection.
  return poll(&check, 1, 0) != 0;
}

tcp::endpoint lwConnection::Local() const {
  error_code ec;
  // On failure this is a default endpoint with port 0.
  return tcp_.socket().local_endpoint(ec);
}

}  // namespace lw::detail
