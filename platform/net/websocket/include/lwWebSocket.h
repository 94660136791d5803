// A WebSocket client (ws:// and wss://) with a synchronous, thread-safe interface.
//
// Each connection runs on an I/O thread of its own. A read loop there turns every message and
// every ping and pong of the peer into an event in a queue; Recv() takes the next event, Ping()
// waits for its pong, send() and close() hand their frame to the I/O thread and wait for it to
// go out. So one thread may send or close while another waits in Recv() or Ping().
//
// An lwWebSocket is a handle: a copy shares the connection, Terminated included, and keeps it
// alive, so a thread that got a copy can go on calling Recv() or Ping() after another thread
// called destroy() or dropped its own copy: they return at once (Recv() with what had already
// arrived, then nothing). The connection is released by
// destroy() or when the last copy goes. Each copy keeps its own error triple (ErrorCode,
// ErrorMessage, ErrorSource): give each thread its own copy and it reads its own errors.
//
//   lwWebSocket socket;
//   if (!socket.Connect("wss://localhost:8443/echo")) { report socket.ErrorMessage(); }
//   socket.send("hello");
//   auto data = socket.Recv();  // "hello", with OpCode() 1
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lwDefaults.h"
#include "lwExport.h"

class lwSSLContext;

class LW_API lwWebSocket {
 public:
  // Opcodes that OpCode() reports.
  static constexpr int kText = 1;
  static constexpr int kBinary = 2;
  static constexpr int kClose = 8;
  static constexpr int kPing = 9;
  static constexpr int kPong = 10;

  // TCP connect, TLS handshake and WebSocket handshake together, name resolution included.
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout = lw::kDefaultConnectTimeout;
  // How long Recv() waits in non-blocking mode before it returns nothing (the default of
  // SetNonBlockingWait).
  static constexpr std::chrono::milliseconds kNonBlockingRecvWait = lw::kDefaultWebSocketNonBlockingWait;
  // The longest send() waits while the peer takes none of its bytes (the default of
  // SetSendTimeout). A large message may take longer, as long as its bytes keep moving: bytes
  // the peer takes out of the socket's send buffer count, not only writes that complete.
  static constexpr std::chrono::milliseconds kSendTimeout = lw::kDefaultIoTimeout;
  // The longest close() waits for the peer's answer to its close frame, and the longest wait
  // for the peer to end the TCP connection after the close frames (the default of
  // SetCloseTimeout).
  static constexpr std::chrono::milliseconds kCloseTimeout = lw::kDefaultWebSocketCloseTimeout;
  // Largest message (and frame) accepted from the peer; a bigger one ends the connection.
  static constexpr uint64_t kDefaultMessageLimit = lw::kDefaultWebSocketMessageLimit;  // 16 MiB
  // The largest limit SetMessageLimit accepts: every message is held whole in memory.
  static constexpr uint64_t kMaxMessageLimit = uint64_t{1} << 30;  // 1 GiB

  // A logical attribute shared by every copy of one lwWebSocket: reads and writes are atomic.
  // The library never sets it; the program uses it as the flag between its threads.
  class SharedFlag {
   public:
    operator bool() const { return flag_->load(); }
    SharedFlag& operator=(bool value) {
      flag_->store(value);
      return *this;
    }
    SharedFlag& operator=(const SharedFlag&) = delete;

   private:
    friend class lwWebSocket;
    SharedFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    SharedFlag(const SharedFlag&) = default;
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  lwWebSocket();  // not connected yet
  lwWebSocket(const lwWebSocket& other);
  lwWebSocket& operator=(const lwWebSocket& other);
  ~lwWebSocket();  // the last copy releases the connection

  // Connects to a ws:// or wss:// address (a backslash counts as a slash, as in lwURI) and
  // makes the WebSocket handshake, within the connect time-out. wss peers are verified as for
  // HTTPS (system trust store, SSL_CERT_FILE, host name) unless SetSSLContext() gave a context
  // that does otherwise. One connection per object: false when it was connected before.
  bool Connect(std::string_view address);
  void SetConnectTimeout(std::chrono::milliseconds timeout);
  // The TLS context for wss; without one a verifying default is made.
  void SetSSLContext(std::shared_ptr<lwSSLContext> context);
  // The largest message accepted from the peer (set before Connect): 1 to kMaxMessageLimit
  // bytes. Any other value (0 included) is refused with false and an error, and the limit
  // stays as it was: there is always a bound.
  bool SetMessageLimit(uint64_t bytes);
  // Offers permessage-deflate (RFC 7692) in the handshake, set before Connect; off unless
  // asked for. clientMaxWindowBits (9 to 15) bounds the window of what this side compresses
  // (offered as client_max_window_bits); contextTakeover false asks both sides to start each
  // message afresh (no_context_takeover: less memory kept, less compression). A compressed
  // message is bounded by the message limit once inflated: a larger one (a deflate bomb) ends
  // the connection with close code 1009, having used no more memory than the limit. False with
  // an error for window bits outside 9 to 15.
  bool SetCompression(bool on, int clientMaxWindowBits = 15, bool contextTakeover = true);
  // True when the server took the deflate offer.
  bool IsCompressed() const;
  // The send and close time-outs of the connection (set before Connect; a negative time
  // counts as 0). The defaults are kSendTimeout and kCloseTimeout.
  void SetSendTimeout(std::chrono::milliseconds timeout);
  void SetCloseTimeout(std::chrono::milliseconds timeout);
  // An HTTP proxy, as lwHTTPClient takes it: ws and wss go through a CONNECT tunnel (TLS
  // verifies the origin); without one set here, the environment's (http_proxy for ws,
  // https_proxy for wss, all_proxy, no_proxy) unless SetProxyFromEnvironment(false).
  void SetProxy(const std::string& address);
  void SetNoProxy(const std::string& hosts);
  void SetProxyFromEnvironment(bool on);

  // True for a connection made over TLS.
  bool isSecure() const;
  // The negotiated cipher, e.g. "TLS_AES_256_GCM_SHA384, TLSv1.3, 256 bit keys"; with
  // withDetails false only the cipher's name. Empty without TLS.
  std::string GetCurrentCipher(bool withDetails = true) const;

  // Blocking (the default): Recv() waits until something arrives or the connection ends.
  // Non-blocking: Recv() waits at most the non-blocking wait (kNonBlockingRecvWait unless
  // SetNonBlockingWait changed it; a negative time counts as 0). Both are shared by every
  // copy and apply from the next Recv() on.
  bool SetBlockingMode(bool blocking);
  void SetNonBlockingWait(std::chrono::milliseconds wait);

  // The data of the next message or control frame of the peer, and OpCode() set to its opcode:
  // 1 text, 2 binary, 9 the peer's ping (already answered with a pong by the library), 10 a pong
  // that no Ping() was waiting for, 8 the peer's close frame ("code reason", e.g.
  // "1001 server going away") when the peer started the close. The peer's answer to our own
  // close() is not reported as an opcode-8 frame, and messages the peer sends after our close
  // frame are dropped by the close handshake. Nothing, with ErrorCode() 0, when the wait of
  // non-blocking mode ran out; once everything received has been returned, nothing with an
  // error, at once, when the connection is closed, failed or destroyed (whichever copy did it).
  std::optional<std::string> Recv();
  // The opcode of what the latest Recv() on this copy returned; nothing after an empty Recv().
  std::optional<int> OpCode() const;

  // Sends a ping with the payload (at most 125 bytes) and waits at most waitMs milliseconds for
  // the pong. True when it came: reply then holds the pong's data (empty text for an empty
  // pong). False with an error when the wait ran out or the connection is closed or destroyed
  // (at once); reply is then left as it was.
  bool Ping(std::string_view payload, int waitMs, std::optional<std::string>& reply);

  // Sends one text message (UTF-8); the number of bytes sent, or -1. Text that is not valid
  // UTF-8 is refused before anything is sent (lwNetError::InvalidArgument), and the connection
  // goes on: a peer would fail the connection for it.
  int64_t send(std::string_view text);
  // Sends one binary message; the number of bytes sent, or -1.
  int64_t SendBinary(std::string_view data);
  // The close handshake (code 1000): sends a close frame and waits at most the close time-out
  // for the peer's. Recv() and Ping() return at once from then on. True when the peer
  // answered, even when it then keeps the TCP connection open (that is ended by the library).
  bool close();
  // Releases the connection at once, without a close handshake. Safe to call again, and from
  // any copy while another thread waits in Recv() or Ping() (which then fail at once).
  void destroy();
  // True between a successful Connect and the end of the connection: the peer's close frame,
  // close(), a failure or destroy(), whatever the TCP teardown after it still takes.
  bool IsConnected() const;

  // The program's flag between its threads; false on a new object.
  SharedFlag Terminated;

  int ErrorCode() const;
  std::string ErrorMessage() const;
  // The call and its peer that failed, e.g. "lwWebSocket::Connect: connect to 127.0.0.1:80".
  std::string ErrorSource() const;

 private:
  struct LW_LOCAL Impl;
  std::shared_ptr<Impl> impl_;
  struct LW_LOCAL Errors;
  std::unique_ptr<Errors> errors_;
  std::optional<int> opCode_;
};
