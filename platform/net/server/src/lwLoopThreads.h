// The threads of one event loop. One thread runs the loop at a time. A call that may block (a
// plug-in's entry point) runs on that thread directly, which costs nothing when it is quick; when
// it runs long, the watcher (BlockingCallWatch) hands the loop to the loop's parked spare thread,
// so the loop's other connections wait a moment at most, and the old thread leaves the loop once
// its call has returned and parks as the new spare. Only when a second call runs long before
// the first has returned (no spare parked) is a new thread started.
//
// The rules of the handover, which every handler run by the loop must keep:
// - A handler that called RunBlocking and got false touches nothing of the loop or of its
//   connections any more (another thread runs them now): it may only post to the loop, and then
//   ends with Leave().
// - Leave() unwinds by an exception (not derived from std::exception) from the handler out of
//   io_context::run on that thread alone. So nothing between io_context::run and a handler may
//   catch (...) or otherwise swallow it: a handler's own try blocks catch what they expect
//   (std::exception and their own types), and only Run, here, catches the rest.
// - RunBlocking's call must not run the loop itself (no run, poll or dispatch into it).
// Failures that nothing else catches (a handler that threw, a blocking call that threw) go to
// the reporter given at construction, never to a stream of the process.
#pragma once

#include <boost/asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace lw::detail {

class BlockingCallWatch;

class LoopThreads {
 public:
  using Clock = std::chrono::steady_clock;
  using Reporter = std::function<void(const std::string&)>;

  // `report` (may be empty: the failures are dropped) is called from the loop's threads.
  LoopThreads(boost::asio::io_context& io, BlockingCallWatch& watch, Reporter report = {})
      : io_(io), watch_(watch), report_(std::move(report)) {}
  ~LoopThreads() { Join(); }
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;

  // Starts the loop's first thread and its spare.
  void Start();
  // Before Start: where failures go.
  void SetReporter(Reporter report) { report_ = std::move(report); }
  // The loop that the calling thread runs, or nullptr.
  static LoopThreads* Current();

  // On this loop's thread, inside one of its handlers: runs `call`. True when this thread still
  // runs the loop afterwards. False when another thread took the loop over meanwhile: the caller
  // may then only post to the loop, and ends its handler with Leave().
  bool RunBlocking(const std::function<void()>& call);
  // Unwinds the calling thread out of the loop it no longer runs (after RunBlocking gave false).
  [[noreturn]] static void Leave();

  // From the watcher: when the loop's thread has been in a blocking call since before
  // `startedBefore`, another thread takes the loop over. True while a call runs.
  bool HandOverIfStuck(Clock::time_point startedBefore);
  // How many blocking calls have begun so far, and how many threads the loop has started.
  uint64_t CallsBegun() const { return callsBegun_.load(); }
  uint64_t ThreadsStarted() const { return threadsStarted_.load(); }
  // Whether a thread is parked, ready to take the loop over.
  bool HasSpare();

  // After the loop has been stopped: waits for every thread, one still in a call included.
  void Join();

 private:
  struct Runner {
    std::thread thread;
    // Since when (Clock's count) the thread has been in a blocking call; kNotBlocked, or
    // kHandedOver once the watcher has given the loop to another thread.
    std::atomic<Clock::rep> blockedSince{kNotBlocked};
    bool handedTheLoop = false;  // with mutex_: a parked runner is to run the loop now
    bool done = false;           // with mutex_: the thread has ended
  };
  static constexpr Clock::rep kNotBlocked = 0;
  static constexpr Clock::rep kHandedOver = -1;

  Runner& StartRunner(bool active);  // with mutex_ held
  void Run(Runner& runner);
  // Runs the loop until it stops (false) or this thread leaves it (true).
  bool RunLoop();
  // After leaving the loop: true once handed the loop again, false when the thread is to end.
  bool Park(Runner& runner);
  void Report(const std::string& what);

  boost::asio::io_context& io_;
  BlockingCallWatch& watch_;
  Reporter report_;
  std::mutex mutex_;  // runners_, spare_, stopping_ and the runners' flags
  std::condition_variable handedOver_;
  std::list<Runner> runners_;
  Runner* spare_ = nullptr;  // parked, waiting to be handed the loop
  bool stopping_ = false;
  std::atomic<Runner*> active_{nullptr};  // the runner that runs the loop now
  std::atomic<uint64_t> callsBegun_{0};
  std::atomic<uint64_t> threadsStarted_{0};
};

}  // namespace lw::detail
