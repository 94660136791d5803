// The open connections of one web server: their count against the limits (all of them, and per
// client address), room made for a newcomer by closing the longest-idle connection, the
// deadline sweep, and the stop that reaches every one of them. The connections are kept in one
// shard per event loop, so that each loop sweeps its own without holding up the others; the
// limits count across all of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace lw::detail {

// A connection as the registry sees it.
class Session {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::rep kNotIdle = 0;

  virtual ~Session() = default;
  // From any thread: close now when no request is being handled, else after its response.
  virtual void CloseWhenIdle() = 0;
  // From any thread: true when the current step (reading a request, writing a response,
  // closing) has run past its deadline.
  virtual bool Overdue(Clock::time_point now) const = 0;
  // From any thread: ends the connection because its deadline has passed (unless the step
  // finished meanwhile).
  virtual void Expire() = 0;
  // From any thread: ends the connection now, whatever it is doing (the stop's grace time is
  // over).
  virtual void Abort() = 0;
  // From any thread: since when (Clock's count) the connection has waited for a request of
  // which nothing has arrived yet; kNotIdle while a request is read, handled or answered.
  virtual Clock::rep IdleSince() const = 0;
};

class SessionRegistry {
 public:
  // `shards`: one for each event loop (at least one).
  SessionRegistry(std::size_t limit, std::size_t perAddressLimit, std::size_t shards = 1);

  // Counts a new connection from `address`, kept in `shard`. At a limit, the longest-idle
  // connection (of that address, for its own limit) is closed to make room. False when the
  // server is stopping or no idle connection can make room: the caller closes the socket.
  bool Add(const std::shared_ptr<Session>& session, const std::string& address, std::size_t shard = 0);
  // From the session's destructor, with the shard it was added to.
  void Remove(const Session* session, std::size_t shard = 0);

  // Marks the server as stopping and asks every open connection to close when idle. With
  // `drain`, new connections are still taken, for one request each (a balancer's health check
  // among them), until EndDrain.
  void BeginStop(bool drain = false);
  void EndDrain();
  bool Stopping() const;
  bool Draining() const;
  // Ends every connection still open (the stop's grace time is over).
  void ExpireAll();
  // Expires every connection of `shard` whose deadline has passed. Each loop calls it for its
  // own shard a few times a second: one sweep over the connections is much cheaper than a
  // timer re-armed for every read and write of every request.
  void ExpireOverdue(Session::Clock::time_point now, std::size_t shard = 0);
  std::size_t Count() const;

 private:
  struct Entry {
    std::weak_ptr<Session> session;
    std::string address;
    bool evicted = false;  // asked to close for a newcomer; no longer counted
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<const Session*, Entry> sessions;
  };

  // With limitsMutex_ held: finds the longest-idle counted connection (of `address` when not
  // empty), marks it evicted and uncounts it; `owner` keeps it alive until after the locks are
  // released. False when there is none.
  bool EvictLongestIdle(const std::string& address, std::shared_ptr<Session>& owner);
  void Uncount(const std::string& address);
  // Owners of every open connection of `shard`, taken under its lock and released after it.
  std::vector<std::shared_ptr<Session>> OwnersIn(const Shard& shard) const;
  void CloseAllWhenIdle();

  std::size_t limit_;
  std::size_t perAddressLimit_;
  std::vector<Shard> shards_;
  std::mutex limitsMutex_;  // for counted_ and perAddress_; taken before a shard's, never after
  std::size_t counted_ = 0;
  std::unordered_map<std::string, std::size_t> perAddress_;
  std::atomic<bool> stopping_{false};  // read on every request: no lock
  std::atomic<bool> draining_{false};
};

}  // namespace lw::detail
