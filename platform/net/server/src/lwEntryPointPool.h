// The threads that run plug-ins' entry points, apart from the threads that read and write
// connections: an entry point may wait on a slow peer for many seconds, and while it does,
// static files, new connections and TLS handshakes go on at full speed. Requests beyond the
// busy threads wait in a bounded queue; when that is full the caller answers 503.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lw::detail {

class EntryPointPool {
 public:
  using Job = std::function<void()>;

  EntryPointPool(int threads, std::size_t queueLimit);
  ~EntryPointPool();  // Close() and Join()
  EntryPointPool(const EntryPointPool&) = delete;
  EntryPointPool& operator=(const EntryPointPool&) = delete;

  void Start();
  // False when every thread is busy and the queue holds queueLimit jobs, or after Close().
  bool Submit(Job job);
  // Takes no more jobs and drops the queued ones (destroyed unrun); running ones go on.
  void Close();
  // Until no job is queued or running, or the deadline passes; true when idle.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);
  // Waits for the threads, which end after their current job once closed.
  void Join();

 private:
  void Run();

  const int threadCount_;
  const std::size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  int running_ = 0;
  int sleeping_ = 0;                    // threads waiting on wake_
  std::atomic<std::size_t> queued_{0};  // queue_.size(), read without the lock
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lw::detail
