// The threads of one event loop. One thread runs the loop at a time. A call that may block (a
// plug-in's entry point) runs on that thread directly, which costs nothing when it is quick; when
// it runs long, the watcher (BlockingCallWatch) starts a new thread that takes the loop over, so
// the loop's other connections wait a moment at most, and the old thread leaves the loop once
// its call has returned.
#pragma once

#include <boost/asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace lw::detail {

class BlockingCallWatch;

class LoopThreads {
 public:
  using Clock = std::chrono::steady_clock;

  LoopThreads(boost::asio::io_context& io, BlockingCallWatch& watch) : io_(io), watch_(watch) {}
  ~LoopThreads() { Join(); }
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;

  // Starts the loop's first thread.
  void Start();
  // The loop that the calling thread runs, or nullptr.
  static LoopThreads* Current();

  // On this loop's thread, inside one of its handlers: runs `call`. True when this thread still
  // runs the loop afterwards. False when a new thread took the loop over meanwhile: the caller
  // may then only post to the loop, and ends its handler with Leave().
  bool RunBlocking(const std::function<void()>& call);
  // Unwinds the calling thread out of the loop it no longer runs (after RunBlocking gave false).
  [[noreturn]] static void Leave();

  // From the watcher: when the loop's thread has been in a blocking call since before
  // `startedBefore`, a new thread takes the loop over. True while a call runs.
  bool HandOverIfStuck(Clock::time_point startedBefore);
  // How many blocking calls have begun so far.
  uint64_t CallsBegun() const { return callsBegun_.load(); }

  // After the loop has been stopped: waits for every thread, one still in a call included.
  void Join();

 private:
  struct Runner {
    std::thread thread;
    // Since when (Clock's count) the thread has been in a blocking call; kNotBlocked, or
    // kHandedOver once the watcher has given the loop to a new thread.
    std::atomic<Clock::rep> blockedSince{kNotBlocked};
    std::atomic<bool> done{false};
  };
  static constexpr Clock::rep kNotBlocked = 0;
  static constexpr Clock::rep kHandedOver = -1;

  void StartRunner();  // with mutex_ held
  void Run(Runner& runner);

  boost::asio::io_context& io_;
  BlockingCallWatch& watch_;
  std::mutex mutex_;  // runners_
  std::list<Runner> runners_;
  std::atomic<Runner*> active_{nullptr};  // the runner that runs the loop now
  std::atomic<uint64_t> callsBegun_{0};
};

}  // namespace lw::detail
