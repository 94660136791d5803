// The watcher of blocking calls on the event loops' threads.
#include "lwBlockingCallWatch.h"

#include "lwLoopThreads.h"
#include "lwQuietPipe.h"

namespace lw::detail {

void BlockingCallWatch::Start(std::vector<LoopThreads*> loops) {
  loops_ = std::move(loops);
  thread_ = std::thread([this] { Run(); });
}

void BlockingCallWatch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BlockingCallWatch::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

bool BlockingCallWatch::Look(uint64_t& callsSeen) {
  const auto startedBefore = LoopThreads::Clock::now() - patience_;
  bool busy = false;
  uint64_t calls = 0;
  for (LoopThreads* loop : loops_) {
    calls += loop->CallsBegun();
    if (loop->HandOverIfStuck(startedBefore)) busy = true;
  }
  if (calls != callsSeen) busy = true;
  callsSeen = calls;
  return busy;
}

// The nap: napping_ is set before the last look and a call sets its start before it reads
// napping_ (all sequentially consistent), so either the look sees the call or the call wakes
// the watcher.
void BlockingCallWatch::Run() {
  BlockSigpipeOnThisThread();
  const auto tick = patience_ / 4;
  uint64_t callsSeen = 0;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    bool busy = Look(callsSeen);
    lock.lock();
    if (busy) {
      wake_.wait_for(lock, tick, [this] { return stop_; });
      continue;
    }
    napping_.store(true);
    woken_ = false;
    lock.unlock();
    busy = Look(callsSeen);
    lock.lock();
    if (!busy) wake_.wait(lock, [this] { return stop_ || woken_; });
    napping_.store(false);
  }
}

}  // namespace lw::detail
