// One connection as a byte stream: each call starts one operation and runs the owner's
// io_context until it ends, the stream's expiry bounding the wait.
#include "lwConnection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace lw::detail {

lwConnection::lwConnection(asio::io_context& context) : context_(context), tcp_(context) {}

lwConnection::~lwConnection() { Close(); }

lwFailure lwConnection::Connect(const std::vector<tcp::endpoint>& endpoints,
                                const lwDeadline& deadline) {
  return lwConnectStream(tcp_, context_, endpoints, deadline, remote_);
}

void lwConnection::Adopt(tcp::socket socket) {
  Close();
  error_code ec;
  remote_ = socket.remote_endpoint(ec);
  tcp_.socket() = std::move(socket);
  tcp_.socket().set_option(tcp::no_delay(true), ec);
}

lwFailure lwConnection::StartTls(asio::ssl::context& context, const std::string& host,
                                 const lwDeadline& deadline, const lwTLSSession& resume,
                                 std::string_view protocols) {
  tls_ = std::make_unique<TlsStream>(tcp_, context);
  SSL* ssl = tls_->native_handle();
  lwSetUpTlsClient(ssl, host);
  if (resume) SSL_set_session(ssl, resume.Get());
  if (!protocols.empty() &&
      SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(protocols.data()),
                          static_cast<unsigned>(protocols.size())) != 0)
    return lwFail(lwNetError::TlsSetup, "the ALPN protocol list was refused");

  error_code result = asio::error::would_block;
  tcp_.expires_at(deadline.at);
  tls_->async_handshake(asio::ssl::stream_base::client, [&](const error_code& ec) { result = ec; });
  lwRunOnce(context_);
  if (!result) return {};
  return lwTlsHandshakeFailure(result, ssl, deadline);
}

lwTLSSession lwConnection::TlsSession() const {
  if (!tls_) return {};
  return lwTLSSession::Adopt(SSL_get1_session(const_cast<TlsStream&>(*tls_).native_handle()));
}

std::string lwConnection::AlpnProtocol() const {
  if (!tls_) return {};
  const unsigned char* name = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(const_cast<TlsStream&>(*tls_).native_handle(), &name, &length);
  return name ? std::string(reinterpret_cast<const char*>(name), length) : std::string();
}

bool lwConnection::TlsSessionReused() const {
  return tls_ && SSL_session_reused(const_cast<TlsStream&>(*tls_).native_handle()) == 1;
}

size_t lwConnection::ReadUntil(asio::mutable_buffer buffer, Clock::time_point expiry,
                               error_code& ec) {
  if (TakeDeferredFailure(ec)) return 0;
  error_code result = asio::error::would_block;
  size_t got = 0;
  const auto done = [&](const error_code& e, size_t n) {
    result = e;
    got = n;
  };
  if (!tls_) return ReadPlain(buffer, expiry, ec);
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

// A small exchange over Asio costs a read that would block, the reactor's epoll_wait (two
// when it also watches its timer) and two timerfd settings for the expiry; here it costs that
// read and one poll(), bounded by the same expiry. The time-out ends the connection, as the
// stream's own does.
size_t lwConnection::ReadPlain(asio::mutable_buffer buffer, Clock::time_point expiry,
                               error_code& ec) {
  ec = {};
  if (buffer.size() == 0) return 0;  // as Asio: an empty read reads nothing, and is no end
  const int fd = tcp_.socket().native_handle();
  // Right after a write the answer has seldom come yet: wait first, sparing a read that
  // would block.
  bool waitFirst = std::exchange(answerDue_, false) && fd >= 0;
  for (;;) {
    if (!waitFirst) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        bytesRead_ += static_cast<size_t>(n);
        return static_cast<size_t>(n);
      }
      if (n == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = error_code(errno, asio::error::get_system_category());
        return 0;
      }
    }
    const bool waitedFirst = std::exchange(waitFirst, false);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(expiry - Clock::now());
    if (left.count() <= 0 && waitedFirst) continue;  // the bytes may be there all the same
    if (left.count() <= 0) {
      ec = beast::error::timeout;
      Close();
      return 0;
    }
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX))) < 0 &&
        errno != EINTR) {
      ec = error_code(errno, asio::error::get_system_category());
      return 0;
    }
  }
}

size_t lwConnection::SendAtHand(std::string_view bytes, error_code& ec) {
  ec = {};
  const int fd = tcp_.socket().native_handle();
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        ec = error_code(errno, asio::error::get_system_category());
      break;
    }
  }
  bytesWritten_ += sent;
  answerDue_ = sent > 0;
  return sent;
}

size_t lwConnection::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  return ReadUntil(buffer, Clock::now() + readTimeout_, ec);
}

size_t lwConnection::ReadSomeBefore(asio::mutable_buffer buffer, Clock::time_point limit,
                                    error_code& ec) {
  return ReadUntil(buffer, std::min(Clock::now() + readTimeout_, limit), ec);
}

size_t lwConnection::ReadMany(asio::mutable_buffer buffer, error_code& ec) {
  if (!tls_) return ReadSome(buffer, ec);
  if (TakeDeferredFailure(ec)) return 0;
  if (CanReadTlsDirect(buffer.size())) return ReadTlsDirect(buffer, ec);
  SSL* ssl = tls_->native_handle();
  const auto moreAtHand = [this, ssl, size = buffer.size()](const error_code& e,
                                                            size_t sofar) -> size_t {
    if (e) return 0;
    if (sofar == 0) return size;  // the first read waits as ReadSome does
    error_code ignored;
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
    tcp_.socket().cancel(ignored);
  });
  error_code result = asio::error::would_block;
  size_t got = 0;
  asio::async_read(*tls_, buffer, moreAtHand, [&](const error_code& e, size_t n) {
    result = e;
    got = n;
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

namespace {
constexpr size_t kDirectReadMin = 64 * 1024;  // below this the saving is not worth a switch
}  // namespace

// Asio's TLS stream feeds OpenSSL through a memory BIO pair: every record is read from the
// socket into the stream's buffer, copied into the pair, and copied again into OpenSSL's record
// buffer. For a big read the connection lends OpenSSL a socket BIO on the same descriptor
// instead, so records go from the kernel straight into the record buffer, and gives the pair
// back before returning. That is exact only while the pair holds no received byte: the stream
// writes into the pair only what it read when OpenSSL asked for more, which is after OpenSSL
// emptied the pair, and the pair is as large as the stream's buffer, so nothing waits in the
// stream itself once the pair is empty. Bytes OpenSSL has already taken (a partial record,
// read-ahead) stay in OpenSSL and serve whichever BIO comes next. Anything OpenSSL has to send
// meanwhile (a key update answer) still goes into the pair, for the stream's next write.
bool lwConnection::CanReadTlsDirect(size_t size) const {
  if (size < kDirectReadMin) return false;
  SSL* ssl = const_cast<TlsStream&>(*tls_).native_handle();
  BIO* pair = SSL_get_rbio(ssl);
  return SSL_is_init_finished(ssl) && pair != nullptr && BIO_ctrl_pending(pair) == 0 &&
         (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) == 0;
}

namespace {

// The failure of an SSL_read that read nothing, as Asio's stream would report it.
error_code DirectReadFailure(SSL* ssl, int result) {
  const int reason = SSL_get_error(ssl, result);
  const unsigned long queued = ERR_peek_last_error();
  if (reason == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  if (reason == SSL_ERROR_SYSCALL && queued == 0)
    return errno != 0 ? error_code(errno, asio::error::get_system_category())
                      : error_code(asio::ssl::error::stream_truncated);
  if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    ERR_clear_error();
    return asio::ssl::error::stream_truncated;
  }
  const error_code failure(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
  ERR_clear_error();
  return failure ? failure : error_code(asio::ssl::error::stream_truncated);
}

}  // namespace

bool lwConnection::TakeDeferredFailure(error_code& ec) {
  if (!deferredFailure_) return false;
  ec = std::exchange(deferredFailure_, {});
  if (ec == beast::error::timeout) Close();
  return true;
}

size_t lwConnection::ReadAvailable(asio::mutable_buffer buffer, error_code& ec) {
  if (TakeDeferredFailure(ec)) return 0;
  return ReadTlsDirect(buffer, ec, false);
}

bool lwConnection::WaitReadable(std::chrono::milliseconds wait) {
  if (TlsHasPending()) return true;
  pollfd watched{tcp_.socket().native_handle(), POLLIN, 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(std::max<int64_t>(0, wait.count())));
  return ready != 0;  // ready, or an error the next read reports
}

bool lwConnection::TlsHasPending() const {
  return tls_ && SSL_has_pending(const_cast<TlsStream&>(*tls_).native_handle()) == 1;
}

size_t lwConnection::ReadTlsDirect(asio::mutable_buffer buffer, error_code& ec, bool wait) {
  SSL* ssl = tls_->native_handle();
  const int fd = tcp_.socket().native_handle();
  BIO* pair = SSL_get_rbio(ssl);
  error_code modeFailure;
  // Waits are poll's, with the deadline. Asio's setter makes a system call each time; the
  // socket stays non-blocking once set.
  if (!tcp_.socket().native_non_blocking()) tcp_.socket().native_non_blocking(true, modeFailure);
  BIO* direct = modeFailure ? nullptr : BIO_new_socket(fd, BIO_NOCLOSE);
  if (direct == nullptr) return ReadSome(buffer, ec);
  BIO_up_ref(pair);  // SSL_set0_rbio drops the reference of the BIO it replaces
  SSL_set0_rbio(ssl, direct);
  SSL_set_read_ahead(ssl, 1);
  // Read ahead fills OpenSSL's record buffer, one record long: one read() a record. A longer
  // buffer (128 KiB) took many records a read, but a peer sending a stream of tiny records then
  // cost a refill of the long buffer for each, and the endless-CONTINUATION case ran past its
  // read deadline under the thread sanitizer.

  const auto expiry = Clock::now() + readTimeout_;
  auto* data = static_cast<char*>(buffer.data());
  size_t got = 0;
  error_code failure;
  bool wantsWrite = false;
  ERR_clear_error();
  while (got < buffer.size()) {
    const size_t want = std::min<size_t>(buffer.size() - got, INT32_MAX);
    errno = 0;
    const int n = SSL_read(ssl, data + got, static_cast<int>(want));
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    const int reason = SSL_get_error(ssl, n);
    if (reason == SSL_ERROR_WANT_WRITE) {  // the pair is full: let the stream send it
      wantsWrite = true;
      break;
    }
    if (reason != SSL_ERROR_WANT_READ) {
      failure = DirectReadFailure(ssl, n);
      break;
    }
    if (got > 0) break;  // nothing more at hand: return what came
    if (!wait) {
      failure = asio::error::would_block;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(expiry - Clock::now());
    pollfd readable{};
    readable.fd = fd;
    readable.events = POLLIN;
    const auto waitMs = std::min<int64_t>(left.count() + 1, INT32_MAX);
    const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(waitMs)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      failure = ready == 0 ? error_code(beast::error::timeout)
                           : error_code(errno, asio::error::get_system_category());
      break;
    }
  }

  SSL_set_read_ahead(ssl, 0);
  SSL_set0_rbio(ssl, pair);  // frees the socket BIO, not the descriptor
  bytesRead_ += got;
  if (got > 0) {
    // A failure after some bytes shows on the next read; OpenSSL would not tell it again.
    deferredFailure_ = failure;
    ec = {};
    return got;
  }
  if (wantsWrite) {
    if (!wait) {
      ec = asio::error::try_again;  // the stream's own read goes on from here
      return 0;
    }
    return ReadSome(buffer, ec);
  }
  ec = failure;
  if (failure == beast::error::timeout) Close();  // as the stream does on its own time-outs
  return 0;
}

size_t lwConnection::WriteAll(std::string_view bytes, error_code& ec) {
  // A small request goes out whole in one send(); only a write the socket cannot take at
  // once waits, through Asio and within the write time-out.
  size_t early = 0;
  if (!tls_) {
    early = SendAtHand(bytes, ec);
    if (ec || early == bytes.size()) return early;
    bytes.remove_prefix(early);
  }
  error_code result = asio::error::would_block;
  size_t sent = 0;
  const auto done = [&](const error_code& e, size_t n) {
    result = e;
    sent = n;
  };
  const asio::const_buffer buffer(bytes.data(), bytes.size());
  tcp_.expires_after(writeTimeout_);
  if (tls_)
    asio::async_write(*tls_, buffer, done);
  else
    asio::async_write(tcp_, buffer, done);
  lwRunOnce(context_);
  bytesWritten_ += sent;
  ec = result;
  return early + sent;
}

void lwConnection::Close() {
  tls_.reset();
  answerDue_ = false;
  deferredFailure_ = {};
  error_code ignored;
  if (tcp_.socket().is_open()) tcp_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  tcp_.close();
}

bool lwConnection::IsOpen() const { return tcp_.socket().is_open(); }

bool lwConnection::IsStale() const {
  if (!IsOpen()) return true;
  if (tls_ && SSL_has_pending(const_cast<TlsStream&>(*tls_).native_handle()) == 1) return true;
  pollfd check{};
  check.fd = const_cast<beast::tcp_stream&>(tcp_).socket().native_handle();
  check.events = POLLIN | POLLRDHUP;
  // Readable means bytes or the peer's close: either way not a clean idle connection.
  return poll(&check, 1, 0) != 0;
}

tcp::endpoint lwConnection::Local() const {
  error_code ec;
  return tcp_.socket().local_endpoint(ec);
}

}  // namespace lw::detail
