// One thread for each WebSocket handler, counted so that the stop can wait for all of them.
#include "lwWebSocketThreads.h"

#include <system_error>
#include <thread>

#include "lwWebSocketChannel.h"

namespace lw::detail {

bool WebSocketThreads::Start(const std::shared_ptr<WebSocketChannel>& channel, std::function<void()> handler) {
  std::size_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    id = nextId_++;
    running_.emplace(id, channel);
  }
  try {
    // Detached: a handler that has returned leaves nothing to join; Wait() counts them instead.
    std::thread([this, id, handler = std::move(handler)]() mutable {
      handler();
      handler = nullptr;  // what it held (its WebSocket handle) goes before it counts as done
      std::lock_guard lock(mutex_);
      running_.erase(id);
      finished_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    running_.erase(id);
    return false;
  }
  return true;
}

void WebSocketThreads::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

void WebSocketThreads::EndAll(const lwFailure& reason) {
  std::vector<std::shared_ptr<WebSocketChannel>> channels;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, weak] : running_) {
      if (auto channel = weak.lock()) channels.push_back(std::move(channel));
    }
  }
  for (auto& channel : channels) channel->End(reason, 1001);
}

void WebSocketThreads::Wait() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return running_.empty(); });
}

std::size_t WebSocketThreads::Running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

}  // namespace lw::detail
