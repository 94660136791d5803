// Event loops whose thread can be lent to a long call.
//
// The handover: the watcher marks the stuck runner kHandedOver (a compare-and-swap against the
// time its call began, so a call that has just ended keeps its loop) and hands the loop to the
// parked spare (or, with none parked, to a new runner). The stuck runner learns it when its
// call returns; it posts what it still has to do and unwinds out of the loop's run() by an
// exception, which Asio lets pass to the thread that threw it alone. Until then it touches
// nothing of the loop, so no state of the loop is ever used by two threads at once. Then it
// parks as the spare, or ends when a spare is parked already.
#include "lwLoopThreads.h"

#include <boost/asio/post.hpp>

#include "lwBlockingCallWatch.h"
#include "lwQuietPipe.h"

namespace lw::detail {
namespace {

struct LeavingTheLoop {};

thread_local LoopThreads* tCurrentLoop = nullptr;

}  // namespace

LoopThreads* LoopThreads::Current() { return tCurrentLoop; }

void LoopThreads::Start() {
  std::lock_guard lock(mutex_);
  StartRunner(true);
  spare_ = &StartRunner(false);
}

LoopThreads::Runner& LoopThreads::StartRunner(bool active) {
  Runner& runner = runners_.emplace_back();
  runner.handedTheLoop = active;
  if (active) active_.store(&runner);
  threadsStarted_.fetch_add(1);
  runner.thread = std::thread([this, &runner] { Run(runner); });
  return runner;
}

bool LoopThreads::HasSpare() {
  std::lock_guard lock(mutex_);
  return spare_ != nullptr;
}

void LoopThreads::Report(const std::string& what) {
  if (report_) report_("lwWebServer: " + what);
}

bool LoopThreads::RunBlocking(const std::function<void()>& call) {
  Runner& me = *active_.load();  // the calling thread runs the loop, so it is the active runner
  callsBegun_.fetch_add(1);
  me.blockedSince.store(Clock::now().time_since_epoch().count());
  watch_.Notify();
  try {
    call();
  } catch (const std::exception& failure) {
    // An exception must not end the handler of a loop that may have another thread by now;
    // the call's callers catch what they expect, so this is reported and otherwise ignored.
    Report(std::string("a blocking call on an I/O thread threw: ") + failure.what());
  } catch (...) {
    Report("a blocking call on an I/O thread threw an unknown exception");
  }
  return me.blockedSince.exchange(kNotBlocked) != kHandedOver;
}

void LoopThreads::Leave() { throw LeavingTheLoop{}; }

bool LoopThreads::HandOverIfStuck(Clock::time_point startedBefore) {
  Runner* runner = active_.load();
  if (runner == nullptr) return false;
  Clock::rep since = runner->blockedSince.load();
  if (since == kNotBlocked) return false;
  if (since == kHandedOver || since >= startedBefore.time_since_epoch().count()) return true;
  std::lock_guard lock(mutex_);
  // Once stopping, no thread would take the loop: the call keeps it.
  if (stopping_) return true;
  if (!runner->blockedSince.compare_exchange_strong(since, kHandedOver)) return true;
  // Threads that have ended (there was a spare when they left the loop) are joined here.
  for (auto old = runners_.begin(); old != runners_.end();) {
    if (old->done && old->thread.joinable()) {
      old->thread.join();
      old = runners_.erase(old);
    } else {
      ++old;
    }
  }
  if (spare_ == nullptr) {
    StartRunner(true);
    return true;
  }
  Runner& next = *spare_;
  spare_ = nullptr;
  next.handedTheLoop = true;
  active_.store(&next);
  handedOver_.notify_all();
  return true;
}

// A handler that throws ends only its own connection (the sessions catch what they can); should
// anything else escape, the thread reports it and goes back to work instead of ending the
// process.
bool LoopThreads::RunLoop() {
  while (true) {
    try {
      io_.run();
      return false;
    } catch (const LeavingTheLoop&) {
      return true;
    } catch (const std::exception& failure) {
      Report(std::string("an I/O thread caught: ") + failure.what());
    } catch (...) {
      Report("an I/O thread caught an unknown exception");
    }
  }
}

bool LoopThreads::Park(Runner& runner) {
  std::unique_lock lock(mutex_);
  if (spare_ != nullptr || stopping_) return false;
  spare_ = &runner;
  runner.handedTheLoop = false;
  handedOver_.wait(lock, [&] { return runner.handedTheLoop || stopping_; });
  if (runner.handedTheLoop) return true;
  spare_ = nullptr;
  return false;
}

void LoopThreads::Run(Runner& runner) {
  BlockSigpipeOnThisThread();
  {
    std::unique_lock lock(mutex_);
    handedOver_.wait(lock, [&] { return runner.handedTheLoop || stopping_; });
    if (!runner.handedTheLoop) {
      if (spare_ == &runner) spare_ = nullptr;
      runner.done = true;
      return;
    }
  }
  bool again = true;
  while (again) {
    tCurrentLoop = this;
    const bool left = RunLoop();
    tCurrentLoop = nullptr;
    if (!left) break;  // the loop has stopped
    // What the leaving thread posted from its last handler is queued without a wake of the
    // loop's next thread; an empty handler posted from outside the loop wakes it.
    boost::asio::post(io_, [] {});
    again = Park(runner);
  }
  std::lock_guard lock(mutex_);
  runner.done = true;
}

void LoopThreads::Join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  handedOver_.notify_all();
  // No runner is added once stopping_ is set, so the list can be walked without the lock (a
  // runner ending takes it).
  for (Runner& runner : runners_) {
    if (runner.thread.joinable()) runner.thread.join();
  }
  std::lock_guard lock(mutex_);
  runners_.clear();
  spare_ = nullptr;
  active_.store(nullptr);
}

}  // namespace lw::detail
