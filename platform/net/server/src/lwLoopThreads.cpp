// Event loops whose thread can be lent to a long call.
//
// The handover: the watcher marks the stuck runner kHandedOver (a compare-and-swap against the
// time its call began, so a call that has just ended keeps its loop) and starts a new runner.
// The stuck runner learns it when its call returns; it posts what it still has to do and
// unwinds out of the loop's run() by an exception, which Asio lets pass to the thread that threw
// it alone. Until then it touches nothing of the loop, so no state of the loop is ever used by
// two threads at once.
#include "lwLoopThreads.h"

#include <boost/asio/post.hpp>
#include <iostream>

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
  StartRunner();
}

void LoopThreads::StartRunner() {
  Runner& runner = runners_.emplace_back();
  active_.store(&runner);
  runner.thread = std::thread([this, &runner] { Run(runner); });
}

bool LoopThreads::RunBlocking(const std::function<void()>& call) {
  Runner& me = *active_.load();  // the calling thread runs the loop, so it is the active runner
  callsBegun_.fetch_add(1);
  me.blockedSince.store(Clock::now().time_since_epoch().count());
  watch_.Notify();
  try {
    call();
  } catch (...) {
    // An exception must not end the handler of a loop that may have another thread by now;
    // the call's callers catch what they expect, so this is reported and otherwise ignored.
    std::cerr << "lwWebServer: a blocking call on an I/O thread threw" << std::endl;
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
  if (!runner->blockedSince.compare_exchange_strong(since, kHandedOver)) return true;
  std::lock_guard lock(mutex_);
  // Threads that have left after their calls are joined as new ones start.
  for (auto old = runners_.begin(); old != runners_.end();) {
    if (old->done.load() && old->thread.joinable()) {
      old->thread.join();
      old = runners_.erase(old);
    } else {
      ++old;
    }
  }
  StartRunner();
  return true;
}

// A handler that throws ends only its own connection (the sessions catch what they can); should
// anything else escape, the thread reports it and goes back to work instead of ending the
// process.
void LoopThreads::Run(Runner& runner) {
  BlockSigpipeOnThisThread();
  tCurrentLoop = this;
  bool leaving = false;
  while (!leaving) {
    try {
      io_.run();
      break;
    } catch (const LeavingTheLoop&) {
      leaving = true;
    } catch (const std::exception& failure) {
      std::cerr << "lwWebServer: an I/O thread caught: " << failure.what() << std::endl;
    } catch (...) {
      std::cerr << "lwWebServer: an I/O thread caught an unknown exception" << std::endl;
    }
  }
  tCurrentLoop = nullptr;
  // What the leaving thread posted from its last handler is queued without a wake of the loop's
  // new thread; an empty handler posted from outside the loop wakes it.
  if (leaving) boost::asio::post(io_, [] {});
  runner.done.store(true);
}

void LoopThreads::Join() {
  std::lock_guard lock(mutex_);
  for (Runner& runner : runners_) {
    if (runner.thread.joinable()) runner.thread.join();
  }
  runners_.clear();
  active_.store(nullptr);
}

}  // namespace lw::detail
