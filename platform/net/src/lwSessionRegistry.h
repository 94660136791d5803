// The open connections of one web server: their count against the limit, and the shutdown
// request that reaches every one of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace lw::detail {

// A connection as the registry sees it.
class Session {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Session() = default;
  // From any thread: close now when no request is being handled, else after its response.
  virtual void CloseWhenIdle() = 0;
  // From any thread: true when the current step (reading a request, writing a response,
  // closing) has run past its deadline.
  virtual bool Overdue(Clock::time_point now) const = 0;
  // From any thread: ends the connection because its deadline has passed.
  virtual void Expire() = 0;
};

class SessionRegistry {
 public:
  explicit SessionRegistry(std::size_t limit) : limit_(limit) {}

  // False when the limit is reached or the server is stopping; the caller closes the socket.
  bool Add(const std::shared_ptr<Session>& session);
  void Remove(const Session* session);

  // Marks the server as stopping and asks every open connection to close when idle.
  void BeginStop();
  bool Stopping() const;
  // Expires every connection whose deadline has passed. The server calls it a few times a
  // second: one sweep over the connections is much cheaper than a timer re-armed for every read
  // and write of every request.
  void ExpireOverdue(Session::Clock::time_point now);
  std::size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::size_t limit_;
  bool stopping_ = false;
  std::unordered_map<const Session*, std::weak_ptr<Session>> sessions_;
};

}  // namespace lw::detail
