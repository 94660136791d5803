// One WebSocket connection on Beast's stream, driven by an I/O thread of its own.
//
// Beast's stream allows one read and one write at a time, from one thread. So every stream call
// runs on the I/O thread: a read loop there turns each message and each ping and pong (through
// the control callback) into an event in a queue, and sends, pings and the close handshake are
// posted to it one at a time. The calling threads only touch the queue and the operation
// results, under one mutex, and wait on one condition variable with deadlines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lwErrorState.h"
#include "lwProxyChoice.h"
#include "lwDefaults.h"

class lwSSLContext;

namespace lw::detail {

// Where to connect, as the facade took it out of the address.
struct lwWebSocketTarget {
  bool tls = false;
  std::string host;        // to resolve and to verify the certificate against
  uint16_t port = 0;
  std::string hostHeader;  // the Host header: host and ":port" unless the default
  std::string target;      // the request target: path and query
  std::string peer;        // "host:port", for messages
};

struct lwWebSocketOptions {
  std::chrono::milliseconds connectTimeout = lw::kDefaultConnectTimeout;
  std::chrono::milliseconds closeTimeout = lw::kDefaultWebSocketCloseTimeout;
  // The longest a send waits without its bytes moving.
  std::chrono::milliseconds sendTimeout = lw::kDefaultIoTimeout;
  uint64_t messageLimit = lw::kDefaultWebSocketMessageLimit;
  // Offer permessage-deflate, with this largest window for what the client compresses, and
  // whether either side may keep its window from message to message.
  bool compression = false;
  int clientMaxWindowBits = 15;
  bool contextTakeover = true;
  std::shared_ptr<lwSSLContext> tls;  // the context for wss; null: a verifying default
  lwProxySettings proxy;               // a CONNECT tunnel through an HTTP proxy, when one applies
};

class lwWebSocketSession : public std::enable_shared_from_this<lwWebSocketSession> {
 public:
  struct Event {
    int opcode = 0;
    std::string data;
  };

  // Received data waiting for Recv beyond this pauses the read loop, so a peer that sends
  // faster than the program receives is slowed down by TCP instead of filling memory.
  static constexpr size_t kQueueByteLimit = size_t{64} << 20;
  // Control frames (ping, pong, close) waiting for Recv beyond this are dropped: they arrive
  // while a message is read, so only a count bounds them. Pings are still answered.
  static constexpr size_t kQueueControlLimit = 1024;
  // How often the I/O thread looks for a close that cannot even send its frame, and how much
  // longer than the close time-out it then waits: the teardown's own bound normally ends it.
  static constexpr std::chrono::milliseconds kWatchInterval{250};
  // The shortest look interval, for the shortest send time-outs (it looks at a quarter of one).
  static constexpr std::chrono::milliseconds kWatchMinInterval{10};
  static constexpr std::chrono::milliseconds kWatchSlack{1000};

  lwWebSocketSession();
  ~lwWebSocketSession();
  lwWebSocketSession(const lwWebSocketSession&) = delete;
  lwWebSocketSession& operator=(const lwWebSocketSession&) = delete;

  // Resolve, TCP connect, TLS handshake and WebSocket handshake within the connect time-out,
  // on the calling thread; then the I/O thread takes over. step names what failed.
  lwFailure Connect(const lwWebSocketTarget& target, const lwWebSocketOptions& options,
                    std::string& step);

  // The next event within the wait (no wait: until one comes or the connection ends). Nothing
  // and no failure when the wait ran out.
  lwFailure Receive(std::optional<std::chrono::milliseconds> wait, std::optional<Event>& out);
  lwFailure Ping(std::string_view payload, std::chrono::milliseconds wait, std::string& reply);
  lwFailure Send(std::string_view data, bool text);
  lwFailure Close();
  // Ends the connection at once and stops the I/O thread; safe from any thread, twice too.
  void Destroy();

  bool IsSecure() const { return secure_; }
  // True when the server took the deflate offer.
  bool IsCompressed() const { return compressed_; }
  bool IsOpen() const;
  // Taken once after the TLS handshake, so no thread reads OpenSSL's state while the I/O
  // thread uses it.
  const std::string& CipherName() const { return cipherName_; }
  const std::string& CipherDetails() const { return cipherDetails_; }

 private:
  struct Streams;
  struct Operation {
    bool done = false;
    lwFailure failure;
  };

  // All of these run on the I/O thread.
  void RunIo();
  void NoteWriteProgress();
  void NoteQueueProgress();
  void StartRead();
  void Watch();
  void OnRead(const boost::system::error_code& ec);
  void OnControl(int opcode, std::string_view payload);
  void WriteNext();
  void PingNext();
  void Finish(lwFailure failure);
  // Ends the connection for the program at once with the failure, and sends a close frame of
  // the code before the TCP connection goes: for failures the library finds itself, when no
  // read or close of Beast's is under way.
  void FailWithClose(lwFailure failure, uint16_t closeCode);
  void Abort();

  // A close frame of the peer: its code must be one a peer may send.
  bool AcceptableCloseCode(int code) const;
  // The handshake answer named nothing the client did not offer (and notes whether it took
  // the deflate offer); the failure otherwise.
  lwFailure CheckAnswer();

  // Calling threads: waits for a send posted to the I/O thread, as long as its bytes move.
  lwFailure AwaitSend(const std::shared_ptr<Operation>& operation);
  // Why no new operation may start; no failure when the connection is open. Under mutex_.
  lwFailure Unusable() const;
  void Complete(const std::shared_ptr<Operation>& operation, lwFailure failure);
  void Post(std::function<void()> work);

  std::unique_ptr<Streams> streams_;
  std::thread thread_;
  lwWebSocketOptions options_;
  bool secure_ = false;
  bool compressed_ = false;
  std::string cipherName_;
  std::string cipherDetails_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  size_t queuedBytes_ = 0;
  size_t queuedControls_ = 0;
  bool readPaused_ = false;
  bool opened_ = false;
  bool closing_ = false;    // close() was called
  bool ended_ = false;      // the read loop ended: the connection is gone
  bool destroyed_ = false;  // Destroy() was called
  bool peerClosed_ = false;  // the peer's close frame came (before any close() of ours)
  std::shared_ptr<Operation> closeOperation_;
  std::string peerCloseText_;
  lwFailure endReason_;
  // The pong a Ping waits for.
  bool pingWaiting_ = false;
  std::string pingPayload_;
  std::optional<std::string> pongData_;

  std::mutex pingCallers_;  // one Ping() waits at a time
  // When bytes last moved out to the peer (steady clock ticks); set by the I/O thread.
  std::atomic<std::chrono::steady_clock::rep> lastWriteProgress_{0};
};

}  // namespace lw::detail
