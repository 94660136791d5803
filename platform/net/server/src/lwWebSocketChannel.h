// Between a server WebSocket's connection, on its I/O thread, and the threads of the plug-in
// that use it (lwServerWebSocket): the queue of received messages, the sends and the close
// handed to the I/O thread, and the waits for them with their deadlines.
//
// Beast's stream allows one read and one write at a time from one thread, so only the I/O
// thread touches it; the calling threads only touch what is here, under one mutex. The channel
// lives as long as a handle on it: when the last one goes, the connection is closed.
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

#include "lwErrorState.h"
#include "lwServerWebSocket.h"

namespace lw::detail {

// The connection's side, as the channel reaches it: work run on its I/O thread.
class WebSocketIo {
 public:
  struct Operation {
    bool done = false;
    lwFailure failure;
    std::size_t size = 0;  // the bytes of a send
  };
  virtual ~WebSocketIo() = default;
  // From any thread; each runs later on the I/O thread.
  virtual void PostWrite(std::string data, bool text, std::shared_ptr<Operation> operation) = 0;
  virtual void PostClose(int code, std::string reason) = 0;
  virtual void PostResumeRead() = 0;
  virtual void PostAbort() = 0;
};

class WebSocketChannel {
 public:
  using Clock = std::chrono::steady_clock;
  using Operation = WebSocketIo::Operation;
  struct Message {
    int opcode = lwServerWebSocket::kText;
    std::string data;
  };
  // Received bytes waiting for Recv beyond this pause the reading, so a client sending faster
  // than the plug-in receives is slowed down by TCP instead of filling memory.
  static constexpr std::size_t kQueueByteLimit = std::size_t{4} << 20;
  // A Send returns once no more than this many bytes of earlier sends wait to go out, so a
  // handler that answers message by message does not wait for each write to finish.
  static constexpr std::size_t kSendBuffer = 64 * 1024;
  // A close waits this much longer than the close time-out: the teardown's own bound ends it.
  static constexpr std::chrono::milliseconds kCloseSlack{1000};

  WebSocketChannel(const lwServerWebSocketOptions& options, std::string remote, bool compressed);
  ~WebSocketChannel();  // closes the connection (code 1000) when it is still open
  WebSocketChannel(const WebSocketChannel&) = delete;
  WebSocketChannel& operator=(const WebSocketChannel&) = delete;

  // ---- the I/O thread ----
  void Attach(std::weak_ptr<WebSocketIo> io);
  // Queues a message; false when the reading should pause until PostResumeRead.
  bool Deliver(Message message);
  // The connection ended: why, and with which close code.
  void End(lwFailure reason, int closeCode);
  void Complete(const std::shared_ptr<Operation>& operation, lwFailure failure);
  void NoteWriteProgress();

  // ---- the calling threads ----
  lwFailure Receive(std::optional<std::chrono::milliseconds> wait, std::optional<Message>& out);
  lwFailure Send(std::string_view data, bool text);
  lwFailure Close(int code, std::string_view reason);
  bool IsOpen() const;
  std::optional<int> CloseCode() const;
  bool Compressed() const { return compressed_; }
  const std::string& Remote() const { return remote_; }

 private:
  // Why no new operation may start; no failure while open. Under mutex_.
  lwFailure Unusable() const;
  lwFailure AwaitSend(const std::shared_ptr<Operation>& operation);

  const lwServerWebSocketOptions options_;
  const std::string remote_;
  const bool compressed_;
  std::weak_ptr<WebSocketIo> io_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Message> messages_;
  std::size_t queuedBytes_ = 0;
  std::size_t unsentBytes_ = 0;  // of sends handed to the I/O thread and not done
  bool readPaused_ = false;
  bool closing_ = false;  // Close() was called
  bool ended_ = false;
  lwFailure endReason_;
  std::optional<int> closeCode_;
  // When bytes last moved out to the client (steady clock ticks); set by the I/O thread.
  std::atomic<Clock::rep> lastWriteProgress_{0};
};

}  // namespace lw::detail
