// The threads on which plug-ins' WebSocket handlers run, one for each accepted connection, so
// that the server's stop can end their connections and wait for every handler to return before
// the plug-ins are unloaded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "lwErrorState.h"

namespace lw::detail {

class WebSocketChannel;

class WebSocketThreads {
 public:
  // Runs `handler` on a new thread of its own; false (and nothing runs) once the server stops,
  // or when no thread can be made.
  bool Start(const std::shared_ptr<WebSocketChannel>& channel, std::function<void()> handler);
  // No handler starts from now on.
  void Stop();
  // Ends the connection of every handler still running (their Recv and Send return at once).
  void EndAll(const lwFailure& reason);
  // Waits until every handler has returned.
  void Wait();
  std::size_t Running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool stopped_ = false;
  std::size_t nextId_ = 0;
  std::unordered_map<std::size_t, std::weak_ptr<WebSocketChannel>> running_;
};

}  // namespace lw::detail
