// One FTP data connection: made to the server's passive port or taken from a listener the
// server connects to (active mode), TLS on it resuming the control connection's session, and
// the bytes of one transfer or listing.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lwConnection.h"
#include "lwListener.h"

namespace lw::detail {

class lwFTPDataChannel {
 public:
  explicit lwFTPDataChannel(asio::io_context& context);
  ~lwFTPDataChannel();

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
                     const lwTlsSession& session, const lwDeadline& deadline);
  bool TlsSessionReused() const { return connection_.TlsSessionReused(); }
  std::string TlsDescription();

  // Reads some bytes; 0 at the end of the data (ended is then true; also when the channel was
  // never opened) or on failure.
  size_t Read(char* buffer, size_t size, bool& ended, lwFailure& failure);
  lwFailure Write(std::string_view bytes);
  // The end of an upload: TLS close_notify (waiting for the server's at most the receive
  // time-out), then the connection closed, so the server sees the whole file.
  void FinishUpload();

  void Close();
  tcp::endpoint Remote() const { return connection_.Remote(); }

 private:
  asio::io_context& context_;
  lwConnection connection_;
  lwListener listener_;
  std::chrono::milliseconds receiveTimeout_ = kDefaultIoTimeout;
};

}  // namespace lw::detail
