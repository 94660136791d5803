// A TCP client socket with deadlines on every wait, for hand-built HTTP exchanges
// (lwHTTPRequest, lwHTTPResponse).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lwDefaults.h"
#include "lwExport.h"
#include "lwNetError.h"

namespace lw::detail {
struct ImplAccess;  // the library's own way in to the implementation
}

// Threads: a socket, with the lwHTTPRequest and lwHTTPResponse made on it, is used by one thread
// at a time. It is handed out as a shared_ptr so that those objects keep it alive, not so that
// threads can share it.
class LW_API lwSocket {
 public:
  // ErrorCode() values are errno numbers (ECONNREFUSED 111, ETIMEDOUT 110, ...), except:
  static constexpr int kHostNotFound = lwHostNotFoundErrno;  // 11001: the name did not resolve
  // Connect's time-out unless SetConnectTimeout changes it (lw::kDefaultConnectTimeout).
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout = lw::kDefaultConnectTimeout;
  // The receive and send time-outs unless changed (lw::kDefaultIoTimeout).
  static constexpr std::chrono::milliseconds kDefaultIoTimeout = lw::kDefaultIoTimeout;

  // New(2, 1, 0) (AF_INET, SOCK_STREAM, default or TCP protocol) is the one supported kind.
  // Others give an object whose ErrorCode() is EAFNOSUPPORT, ESOCKTNOSUPPORT or
  // EPROTONOSUPPORT. Never nullptr.
  static std::shared_ptr<lwSocket> New(int family, int type, int protocol);

  ~lwSocket();  // closes
  lwSocket(const lwSocket&) = delete;
  lwSocket& operator=(const lwSocket&) = delete;

  // Resolves the host (IPv4 addresses only) and connects to the first address that answers,
  // within the connect time-out (resolution included).
  bool Connect(const std::string& host, int port);
  // Closes the connection; safe to call twice.
  void destroy();
  // Whether Connect succeeded and the socket has not been closed since.
  bool IsConnected() const;

  // The bound on the next Connect, name resolution included.
  void SetConnectTimeout(std::chrono::milliseconds timeout);
  void SetRecvTimeout(std::chrono::milliseconds timeout);  // idle time-out per receive
  // The longest wait for the peer to take more of what is sent.
  void SetSendTimeout(std::chrono::milliseconds timeout);

  std::string RemoteName() const;  // the host name given to Connect
  uint32_t RemoteAddr() const;     // the peer's IPv4 address in network byte order
  int RemotePort() const;  // the port given to Connect
  // Dotted decimal of an address in network byte order.
  static std::string InetNtoA(uint32_t addr);

  // The bytes written to and read from the socket.
  int64_t BytesSent() const;
  int64_t BytesReceived() const;  // see BytesSent

  // The last failure's errno number (kHostNotFound for a name that did not resolve), 0 after a
  // call that succeeded.
  int ErrorCode() const;
  // strerror-style text for an error code: "Connection refused".
  std::string ErrorText(int code) const;
  // The last failure in full: the text of its code and the details (the peer's, the OS's).
  std::string ErrorMessage() const;
  // The step that failed and its peer, e.g. "lwSocket::Connect: connect to localhost:80".
  std::string ErrorSource() const;


 private:
  friend struct lw::detail::ImplAccess;
  struct LW_LOCAL Impl;
  lwSocket();
  std::unique_ptr<Impl> impl_;
};
