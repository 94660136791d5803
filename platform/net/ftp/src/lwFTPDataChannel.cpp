// The data connection of one FTP transfer.
#include "lwFTPDataChannel.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

#include "lwClientConnect.h"
#include "lwReadFailure.h"

namespace lw::detail {

lwFTPDataChannel::lwFTPDataChannel() : connection_(context_), listener_(context_) {}

lwFTPDataChannel::~lwFTPDataChannel() {
  AbandonTls();
  Close();
}

void lwFTPDataChannel::SetTimeouts(std::chrono::milliseconds receive,
                                   std::chrono::milliseconds send) {
  receiveTimeout_ = receive;
  connection_.SetReadTimeout(receive);
  connection_.SetWriteTimeout(send);
}

lwFailure lwFTPDataChannel::Connect(const tcp::endpoint& server, const lwDeadline& deadline) {
  return connection_.Connect({server}, deadline);
}

lwFailure lwFTPDataChannel::Listen(const asio::ip::address& local) { return listener_.Open(local); }

lwFailure lwFTPDataChannel::Accept(const asio::ip::address& server, const lwDeadline& deadline) {
  lwFailure failure = listener_.AcceptOne(connection_, deadline, server);
  listener_.Close();
  return failure;
}

lwFailure lwFTPDataChannel::StartTls(asio::ssl::context& context, const std::string& host,
                                     const lwTLSSession& session, const lwDeadline& deadline) {
  return connection_.StartTls(context, host, deadline, session);
}

void lwFTPDataChannel::BeginTls(asio::ssl::context& context, const std::string& host,
                                const lwTLSSession& session, const lwDeadline& deadline) {
  handshakeResult_ = {};
  handshake_ = std::thread([this, &context, host, session, deadline] {
    handshakeResult_ = connection_.StartTls(context, host, deadline, session);
  });
}

lwFailure lwFTPDataChannel::EndTls() {
  if (handshake_.joinable()) handshake_.join();
  return handshakeResult_;
}

void lwFTPDataChannel::AbandonTls() {
  if (!handshake_.joinable()) return;
  // Runs on the helper thread inside its handshake (or never, when that is over already). A
  // shutdown rather than a cancel: it also ends a read the handshake starts only afterwards.
  asio::post(context_, [this] {
    error_code ignored;
    connection_.Tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
  });
  handshake_.join();
}

std::string lwFTPDataChannel::TlsDescription() {
  auto* tls = connection_.Tls();
  if (!tls) return {};
  return lwTlsVersionAndCipher(tls->native_handle());
}

size_t lwFTPDataChannel::Read(char* buffer, size_t size, bool& ended, lwFailure& failure) {
  ended = !connection_.IsOpen();
  if (ended) return 0;
  error_code ec;
  const size_t got = connection_.ReadSome(asio::buffer(buffer, size), ec);
  if (got > 0) return got;
  // The end of the data: a plain close, or over TLS the server's close_notify.
  if (ec == asio::error::eof) {
    ended = true;
    return 0;
  }
  if (ec == asio::ssl::error::stream_truncated) {
    failure = lwFail(lwNetError::ClosedEarly,
                     "the data connection was closed without the TLS close notice", ec);
    return 0;
  }
  failure = lwReadFailure(ec ? ec : asio::error::eof, receiveTimeout_);
  return 0;
}

lwFailure lwFTPDataChannel::Write(std::string_view bytes) {
  error_code ec;
  connection_.WriteAll(bytes, ec);
  if (!ec) return {};
  if (ec == beast::error::timeout)
    return lwFail(lwNetError::SendFailed,
                  "the server took nothing within " + lwDurationText(connection_.WriteTimeout()),
                  ec);
  return lwFail(lwNetError::SendFailed, ec.message(), ec);
}

void lwFTPDataChannel::Finish() {
  if (auto* tls = connection_.Tls()) {
    // Shutdown writes our close_notify first, then waits for the server's (at once when it came
    // already, at the end of a download); a server that just closes ends the wait too.
    connection_.Tcp().expires_after(receiveTimeout_);
    tls->async_shutdown([](const error_code&) {});
    lwRunOnce(context_);
  }
  Close();
}

void lwFTPDataChannel::Close() {
  connection_.Close();
  listener_.Close();
}

}  // namespace lw::detail
