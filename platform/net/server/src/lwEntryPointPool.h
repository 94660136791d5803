// The places for running plug-ins' entry points: at most `threads` run at once, on the I/O
// thread that read the request (TryEnter, Leave) or on the pool's own threads (Submit).
// Requests beyond the busy places wait in a bounded queue; when that is full the caller
// answers 503. The pool's threads take queued requests as places come free.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lw::detail {

class EntryPointPool {
 public:
  using Job = std::function<void()>;
  using Reporter = std::function<void(const std::string&)>;

  EntryPointPool(int threads, std::size_t queueLimit);
  ~EntryPointPool();  // Close() and Join()
  EntryPointPool(const EntryPointPool&) = delete;
  EntryPointPool& operator=(const EntryPointPool&) = delete;

  // Before Start: where a job's escaped exception is reported (dropped when none is set).
  void SetReporter(Reporter report) { report_ = std::move(report); }
  void Start();
  // Takes a place for a call the caller runs itself, when one is free and no request waits for
  // one (those come first). Every true is followed by one Leave() when the call has returned.
  bool TryEnter();
  void Leave();
  // False when every place is busy and the queue holds queueLimit jobs, or after Close().
  bool Submit(Job job);
  // Takes no more jobs and drops the queued ones (destroyed unrun); running ones go on.
  void Close();
  // Until no job is queued or running, or the deadline passes; true when idle.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);
  // Waits for the threads, which end after their current job once closed.
  void Join();

  // From any thread, for the metrics: entry points running now, and requests waiting for a place.
  int Running() const { return running_.load(std::memory_order_relaxed); }
  std::size_t Queued() const { return queued_.load(std::memory_order_relaxed); }

 private:
  void Run();
  bool TakePlace();  // running_ + 1 when below the thread count

  const int threadCount_;
  Reporter report_;
  const std::size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  // Places taken, by the pool's threads and by callers of TryEnter. Changed without the lock by
  // TryEnter and Leave; Leave takes the lock only to wake a thread for a queued job or a
  // waiter on idle_.
  std::atomic<int> running_{0};
  int sleeping_ = 0;                    // threads waiting on wake_
  std::atomic<std::size_t> queued_{0};  // queue_.size(), read without the lock
  std::atomic<int> idleWaiters_{0};
  std::atomic<bool> closed_{false};
  std::vector<std::thread> threads_;
};

}  // namespace lw::detail
