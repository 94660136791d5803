// One FTP data connection: made to the server's passive port or taken from a listener the
// server connects to (active mode), TLS on it resuming the control connection's session, and
// the bytes of one transfer or listing.
//
// The channel runs on an io_context of its own, so that its TLS handshake can go on (on a
// helper thread, BeginTls) while the command and its first reply travel on the control
// connection: some servers finish the data connection's TLS accept before they read the
// command, others send 150 first and accept afterwards.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lwConnection.h"
#include "lwListener.h"

namespace lw::detail {

class lwFTPDataChannel {
 public:
  lwFTPDataChannel();
  ~lwFTPDataChannel();
  lwFTPDataChannel(const lwFTPDataChannel&) = delete;
  lwFTPDataChannel& operator=(const lwFTPDataChannel&) = delete;

  void SetTimeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send);

  // Passive mode: connects to the server's data port.
  lwFailure Connect(const tcp::endpoint& server, const lwDeadline& deadline);
  // Active mode: listens on the local address; Listening() names the port for PORT/EPRT.
  lwFailure Listen(const asio::ip::address& local);
  tcp::endpoint Listening() const { return listener_.Local(); }
  // Active mode: waits for the server's connection, from its address only.
  lwFailure Accept(const asio::ip::address& server, const lwDeadline& deadline);

  // The TLS handshake of a protected data channel, offering to resume the control
  // connection's session.
  lwFailure StartTls(asio::ssl::context& context, const std::string& host,
                     const lwTLSSession& session, const lwDeadline& deadline);
  // The same handshake started on a helper thread; EndTls waits for it and gives its result,
  // AbandonTls cuts it short (the command was refused). Nothing else may touch the channel in
  // between.
  void BeginTls(asio::ssl::context& context, const std::string& host, const lwTLSSession& session,
                const lwDeadline& deadline);
  lwFailure EndTls();
  void AbandonTls();
  bool TlsSessionReused() const { return connection_.TlsSessionReused(); }
  std::string TlsDescription();

  // Reads some bytes; 0 at the end of the data (ended is then true; also when the channel was
  // never opened) or on failure. Over TLS only the server's close notice ends the data: a
  // connection closed without one is a failure (ClosedEarly), as the data may be cut short.
  size_t Read(char* buffer, size_t size, bool& ended, lwFailure& failure);
  lwFailure Write(std::string_view bytes);
  // The end of a transfer or listing that went well: TLS close_notify (waiting for the
  // server's at most the receive time-out, unless it came already), then the connection closed.
  // The server sees the whole upload, and on TLS 1.2 the shared session stays resumable: a
  // TLS connection freed without its close notice takes its session out of both caches, and
  // servers that demand reuse then refuse the next data connection.
  void Finish();

  void Close();
  bool IsOpen() const { return connection_.IsOpen(); }
  tcp::endpoint Remote() const { return connection_.Remote(); }

 private:
  asio::io_context context_;  // first: destroyed last
  lwConnection connection_;
  lwListener listener_;
  std::chrono::milliseconds receiveTimeout_ = kDefaultIoTimeout;
  std::thread handshake_;
  lwFailure handshakeResult_;
};

}  // namespace lw::detail
