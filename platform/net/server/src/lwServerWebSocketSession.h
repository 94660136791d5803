// The server's side of a WebSocket connection, on the I/O thread of the HTTP connection whose
// upgrade request a plug-in accepted: Beast's stream in the server role over that connection's
// socket (TCP or TLS), its read loop and write queue, and the handler's thread started once the
// 101 answer went out.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lwServerRequest.h"
#include "lwServerWebSocket.h"

// What an entry point left in its worker when it took the request's upgrade.
struct lwWebSocketUpgrade {
  lwWebSocketHandler handler;
  lwServerWebSocketOptions options;
  lwServerRequest request;  // the upgrade request, its fields for the handshake
};

namespace lw::detail {

class TlsSocket;
class WebSocketThreads;

// True for a request that asks for a WebSocket: GET, HTTP/1.1, "Upgrade: websocket" and
// "Connection: upgrade".
bool IsWebSocketUpgrade(const lwServerRequest& request);

// The upgraded connection as its HTTP connection sees it.
class UpgradedConnection {
 public:
  virtual ~UpgradedConnection() = default;
  // From any thread: the server stops; the connection is closed with code 1001.
  virtual void CloseForStop() = 0;
};

struct WebSocketStart {
  std::shared_ptr<lwWebSocketUpgrade> upgrade;
  std::string remote;     // the client's address
  std::string leftover;   // bytes read after the upgrade request, the client's first frames
  std::shared_ptr<void> owner;  // the HTTP connection, which owns the socket: kept until the end
  WebSocketThreads* threads = nullptr;
  // On the I/O thread, once: the status answered (101, or Beast's refusal) and the bytes sent.
  std::function<void(int status, uint64_t bytesSent)> onEnd;
};

// On the socket's I/O thread: answers the upgrade and, when it was valid, runs the handler on a
// thread of its own. The socket must stay open and untouched by anyone else until onEnd.
std::shared_ptr<UpgradedConnection> StartServerWebSocket(boost::asio::ip::tcp::socket& socket,
                                                         WebSocketStart start);
std::shared_ptr<UpgradedConnection> StartServerWebSocket(TlsSocket& socket, WebSocketStart start);

// The library's own access to lwServerWebSocket.
struct ServerWebSocketAccess {
  static lwServerWebSocket Make(std::shared_ptr<WebSocketChannel> channel) {
    return lwServerWebSocket(std::move(channel));
  }
};

}  // namespace lw::detail
