// The queue and the waits between a server WebSocket's I/O thread and the plug-in's threads.
#include "lwWebSocketChannel.h"

#include <algorithm>

namespace lw::detail {

WebSocketChannel::WebSocketChannel(const lwServerWebSocketOptions& options, std::string remote,
                                   bool compressed)
    : options_(options), remote_(std::move(remote)), compressed_(compressed) {
  NoteWriteProgress();
}

WebSocketChannel::~WebSocketChannel() {
  // No handle is left to receive or send: the connection has nothing more to do.
  if (auto io = io_.lock()) io->PostClose(1000, {});
}

void WebSocketChannel::Attach(std::weak_ptr<WebSocketIo> io) { io_ = std::move(io); }

bool WebSocketChannel::Deliver(Message message) {
  bool more = true;
  {
    std::lock_guard lock(mutex_);
    queuedBytes_ += message.data.size();
    messages_.push_back(std::move(message));
    if (queuedBytes_ > kQueueByteLimit) {
      readPaused_ = true;
      more = false;
    }
  }
  changed_.notify_all();
  return more;
}

void WebSocketChannel::End(lwFailure reason, int closeCode) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    endReason_ = std::move(reason);
    closeCode_ = closeCode;
  }
  changed_.notify_all();
}

void WebSocketChannel::Complete(const std::shared_ptr<Operation>& operation, lwFailure failure) {
  {
    std::lock_guard lock(mutex_);
    if (operation->done) return;  // the first result stands
    operation->done = true;
    unsentBytes_ -= operation->size;
    operation->failure = std::move(failure);
  }
  changed_.notify_all();
}

void WebSocketChannel::NoteWriteProgress() {
  lastWriteProgress_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

lwFailure WebSocketChannel::Unusable() const {
  if (ended_) return endReason_;
  if (closing_) return lwFail(lwNetError::NotConnected, "the connection was closed by Close()");
  return {};
}

bool WebSocketChannel::IsOpen() const {
  std::lock_guard lock(mutex_);
  return !Unusable();
}

std::optional<int> WebSocketChannel::CloseCode() const {
  std::lock_guard lock(mutex_);
  return closeCode_;
}

lwFailure WebSocketChannel::Receive(std::optional<std::chrono::milliseconds> wait,
                                    std::optional<Message>& out) {
  out.reset();
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return !messages_.empty() || ended_; };
  if (wait) {
    if (!changed_.wait_for(lock, *wait, ready)) return {};
  } else {
    changed_.wait(lock, ready);
  }
  // What had arrived is handed out first; only then does Recv report the end.
  if (messages_.empty()) return endReason_;
  out = std::move(messages_.front());
  messages_.pop_front();
  queuedBytes_ -= out->data.size();
  if (readPaused_ && queuedBytes_ <= kQueueByteLimit / 2) {
    readPaused_ = false;
    lock.unlock();
    if (auto io = io_.lock()) io->PostResumeRead();
  }
  return {};
}

lwFailure WebSocketChannel::Send(std::string_view data, bool text) {
  auto operation = std::make_shared<Operation>();
  operation->size = data.size();
  auto io = io_.lock();
  {
    std::lock_guard lock(mutex_);
    if (auto failure = Unusable()) return lwFail(lwNetError::SendFailed, failure.detail, failure.cause);
    if (!io) return lwFail(lwNetError::SendFailed, "the connection is gone");
    unsentBytes_ += operation->size;
  }
  io->PostWrite(std::string(data), text, operation);
  return AwaitSend(operation);
}

lwFailure WebSocketChannel::AwaitSend(const std::shared_ptr<Operation>& operation) {
  // A large message to a slow client may take long; only a wait in which no byte moves fails.
  // The I/O thread wakes this wait when a write completes.
  const auto timeout = options_.sendTimeout;
  const auto started = Clock::now();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (operation->done) return operation->failure;
    if (ended_) return lwFail(lwNetError::SendFailed, endReason_.detail, endReason_.cause);
    // A write that fails later breaks the connection, which the next call reports.
    if (unsentBytes_ <= kSendBuffer) return {};
    const auto progress = Clock::time_point(Clock::duration(lastWriteProgress_.load(std::memory_order_relaxed)));
    const auto deadline = std::max(started, progress) + timeout;
    if (Clock::now() >= deadline) break;
    changed_.wait_until(lock, deadline);
  }
  // A write that cannot finish leaves the stream inside a frame: the connection cannot go on.
  auto failure = lwFail(lwNetError::SendFailed, "the client took no data for " + lwDurationText(timeout));
  lock.unlock();
  End(failure, 1006);
  if (auto io = io_.lock()) io->PostAbort();
  return failure;
}

lwFailure WebSocketChannel::Close(int code, std::string_view reason) {
  const bool allowed = code == 1000 || code == 1001 || (code >= 1007 && code <= 1014 && code != 1010) ||
                       (code >= 3000 && code <= 4999);
  if (!allowed) return lwFail(lwNetError::InvalidArgument, "close code " + std::to_string(code) + " may not be sent");
  if (reason.size() > 123) return lwFail(lwNetError::InvalidArgument, "a close reason is at most 123 bytes");
  {
    std::lock_guard lock(mutex_);
    if (auto failure = Unusable()) return failure;
    closing_ = true;
  }
  changed_.notify_all();
  auto io = io_.lock();
  if (!io) return lwFail(lwNetError::NotConnected, "the connection is gone");
  io->PostClose(code, std::string(reason));
  std::unique_lock lock(mutex_);
  const auto wait = options_.closeTimeout + kCloseSlack;
  if (!changed_.wait_for(lock, wait, [&] { return ended_; }))
    return lwFail(lwNetError::ReadTimeout,
                  "the client did not answer the close within " + lwDurationText(options_.closeTimeout));
  // The close frames crossed when the connection ended as closed by us, with our code.
  if (closeCode_ == code && endReason_.error == lwNetError::NotConnected) return {};
  return endReason_;
}

}  // namespace lw::detail
