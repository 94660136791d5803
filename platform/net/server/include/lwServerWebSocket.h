// The server's side of a WebSocket connection that a plug-in's entry point took over from its
// request (lwWorkerThread::AcceptWebSocket).
//
// The connection stays on the web server's I/O thread that read the upgrade request; the
// entry point's handler runs on a thread of its own and talks to it through a queue, so a
// handler waiting in Recv() holds up no I/O thread. An echo:
//   static void Echo() {
//     lwWorkerThread* worker = lwCurrentWorker();
//     if (!worker->AcceptWebSocket([](lwServerWebSocket socket) {
//           while (auto message = socket.Recv()) socket.Send(*message, *socket.OpCode());
//         }))
//       worker->HTTPResponse.StatusCode = 426;  // a plain request: no WebSocket to take over
//   }
//
// The server side keeps RFC 6455's rules: frames from the client must be masked, control frames
// are at most 125 bytes and never fragmented, text is UTF-8, a frame or message over the
// message limit ends the connection with close code 1009, a broken rule with 1002 (1007 for
// text that is not UTF-8). Pings are answered by the library. A client that sends nothing for
// the idle time-out is pinged, and closed when it still sends nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lwDefaults.h"
#include "lwExport.h"

namespace lw::detail {
class WebSocketChannel;
struct ServerWebSocketAccess;
}  // namespace lw::detail

// How the server takes one WebSocket upgrade. Threads: a plain value.
struct LW_API lwServerWebSocketOptions {
  static constexpr uint64_t kDefaultMessageLimit = lw::kDefaultWebSocketMessageLimit;  // 16 MiB
  static constexpr uint64_t kMaxMessageLimit = uint64_t{1} << 30;  // every message is held whole
  static constexpr std::chrono::milliseconds kDefaultSendTimeout = lw::kDefaultIoTimeout;  // sendTimeout's default
  static constexpr std::chrono::milliseconds kDefaultCloseTimeout =
      lw::kDefaultWebSocketCloseTimeout;  // closeTimeout's default
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{60000};  // idleTimeout's default: 60 s

  // The largest message (and frame) taken from the client, after inflating when compressed;
  // a larger one ends the connection with close code 1009. 1 to kMaxMessageLimit (other values
  // count as the nearest of the two).
  uint64_t messageLimit = kDefaultMessageLimit;
  // The longest a Send (and the 101 answer) waits while the client takes none of its bytes; a
  // large message may take longer as long as its bytes keep moving. Then the connection ends.
  std::chrono::milliseconds sendTimeout = kDefaultSendTimeout;
  // The longest wait for the client's answer to our close frame, and for its end of the TCP
  // connection after the close frames.
  std::chrono::milliseconds closeTimeout = kDefaultCloseTimeout;
  // After half of this without a byte from the client it is pinged; after all of it the
  // connection is closed. 0 or less: no idle limit.
  std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout;
  // Accept permessage-deflate (RFC 7692) when the client offers it. Each compressed connection
  // costs a few hundred KiB of compressor state.
  bool compression = false;
  // With compression: the largest LZ77 window (9 to 15 bits) the server compresses with and
  // allows the client, and whether each side may keep its window from message to message
  // (context takeover: better compression, the state kept between messages).
  int maxWindowBits = 15;
  bool contextTakeover = true;  // see maxWindowBits
};

// A handle on one server WebSocket: copies share the connection (a chat room keeps a copy of
// each member), each copy keeps its own error triple and OpCode().
// Threads: Recv, Send, SendBinary and Close may be called from any thread, at the same time
// too (one Recv at a time makes sense: each message is handed out once).
class LW_API lwServerWebSocket {
 public:
  static constexpr int kText = 1;    // the opcode of a text message
  static constexpr int kBinary = 2;  // the opcode of a binary message

  lwServerWebSocket();  // no connection: every call fails
  lwServerWebSocket(const lwServerWebSocket& other);             // shares other's connection
  lwServerWebSocket& operator=(const lwServerWebSocket& other);  // shares other's connection
  ~lwServerWebSocket();

  // The next message of the client (OpCode() 1 text, 2 binary), waiting until one comes or the
  // connection ends. Once everything received has been handed out: nothing, with the error,
  // when the connection is closed or failed.
  std::optional<std::string> Recv();
  // The same, waiting at most `wait`: nothing with ErrorCode() 0 when the wait ran out.
  std::optional<std::string> Recv(std::chrono::milliseconds wait);
  // The opcode of what the latest Recv() of this copy returned; nothing after an empty Recv().
  std::optional<int> OpCode() const;

  // Sends one message (kText: UTF-8, kBinary: any bytes): hands it to the connection and waits
  // until at most 64 KiB of what was sent is still on its way (so small answers do not wait for
  // their writes). False with an error when the connection is closed, or when the client took no
  // byte for the send time-out (which ends the connection).
  bool Send(std::string_view data, int opcode = kText);
  bool SendBinary(std::string_view data) { return Send(data, kBinary); }  // Send(data, kBinary)
  // The close handshake: sends a close frame with `code` (1000 normal, 1001 going away, or
  // 3000-4999) and `reason` (at most 123 bytes), and waits at most the close time-out for the
  // client's. True when it answered.
  bool Close(int code = 1000, std::string_view reason = {});

  // True from the accepted upgrade until the connection ends or Close() starts.
  bool IsOpen() const;
  // True when the connection compresses its messages (permessage-deflate).
  bool IsCompressed() const;
  // The client's address, e.g. "127.0.0.1"; empty without a connection.
  std::string RemoteAddress() const;
  // The close code that ended the connection: the client's when it closed, the one we sent
  // when we did (1009 for a message over the limit, 1002 for a broken rule, 1006 when the TCP
  // connection just ended). Nothing while the connection is open.
  std::optional<int> CloseCode() const;

  int ErrorCode() const;            // the lwNetError number of this copy's last failed call, 0 if none
  std::string ErrorMessage() const; // what failed, in words
  // The call that failed, e.g. "lwServerWebSocket::Send: 127.0.0.1".
  std::string ErrorSource() const;

 private:
  friend struct lw::detail::ServerWebSocketAccess;
  explicit lwServerWebSocket(std::shared_ptr<lw::detail::WebSocketChannel> channel);
  std::optional<std::string> Receive(std::optional<std::chrono::milliseconds> wait);
  bool Failed(int code, const std::string& message, const std::string& call);

  std::shared_ptr<lw::detail::WebSocketChannel> channel_;
  std::optional<int> opCode_;
  int errorCode_ = 0;
  std::string errorMessage_;
  std::string errorSource_;
};

// What a plug-in's handler gets: the accepted WebSocket, on a thread of its own. When the
// handler returns, that copy goes; the connection ends with the last copy (close code 1000).
using lwWebSocketHandler = std::function<void(lwServerWebSocket socket)>;
