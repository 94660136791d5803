// Watches the event loops for a thread stuck in a blocking call (an entry point) and has a new
// thread take that loop over once the call has run for `patience`. It looks a few times per
// `patience` while calls run, and sleeps while none do until a call begins.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lw::detail {

class LoopThreads;

class BlockingCallWatch {
 public:
  explicit BlockingCallWatch(std::chrono::microseconds patience) : patience_(patience) {}
  ~BlockingCallWatch() { Stop(); }
  BlockingCallWatch(const BlockingCallWatch&) = delete;
  BlockingCallWatch& operator=(const BlockingCallWatch&) = delete;

  void Start(std::vector<LoopThreads*> loops);
  void Stop();
  // As a blocking call begins: wakes the watcher when it sleeps; a load and nothing else when
  // it is awake.
  void Notify() {
    if (napping_.load()) Wake();
  }

 private:
  void Wake();
  void Run();
  // Hands over stuck loops; true when a call runs or has begun since the last look.
  bool Look(uint64_t& callsSeen);

  const std::chrono::microseconds patience_;
  std::vector<LoopThreads*> loops_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stop_ = false;
  std::atomic<bool> napping_{false};
  std::thread thread_;
};

}  // namespace lw::detail
