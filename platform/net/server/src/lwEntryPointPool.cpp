// The places for entry points, the pool's threads and the bounded queue.
#include "lwEntryPointPool.h"

#include <algorithm>

#include "lwQuietPipe.h"

namespace lw::detail {
namespace {

constexpr auto kLookBeforeSleeping = std::chrono::microseconds(50);

}  // namespace

EntryPointPool::EntryPointPool(int threads, std::size_t queueLimit)
    : threadCount_(threads < 1 ? 1 : threads), queueLimit_(queueLimit) {}

EntryPointPool::~EntryPointPool() {
  Close();
  Join();
}

void EntryPointPool::Start() {
  for (int i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { Run(); });
}

bool EntryPointPool::TakePlace() {
  int taken = running_.load();
  while (taken < threadCount_) {
    if (running_.compare_exchange_weak(taken, taken + 1)) return true;
  }
  return false;
}

bool EntryPointPool::TryEnter() {
  if (queued_.load() != 0 || closed_.load()) return false;
  return TakePlace();
}

void EntryPointPool::Leave() {
  running_.fetch_sub(1);
  if (queued_.load() == 0 && idleWaiters_.load() == 0) return;
  // Taking the lock orders this place's release before a thread's look at the predicate, so a
  // thread about to wait cannot miss the wake.
  { std::lock_guard lock(mutex_); }
  wake_.notify_one();
  idle_.notify_all();
}

bool EntryPointPool::Submit(Job job) {
  bool sleeper = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    const int freePlaces = std::max(0, threadCount_ - running_.load());
    const std::size_t waitingRoom = static_cast<std::size_t>(freePlaces) + queueLimit_;
    if (queue_.size() >= waitingRoom) return false;
    queue_.push_back(std::move(job));
    queued_.store(queue_.size());
    sleeper = sleeping_ > 0;
  }
  // A thread still looking for work finds the job without being woken.
  if (sleeper) wake_.notify_one();
  return true;
}

void EntryPointPool::Close() {
  std::deque<Job> dropped;  // destroyed outside the lock: a job's captures may take locks
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    queued_.store(0);
  }
  wake_.notify_all();
  idle_.notify_all();
}

bool EntryPointPool::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  ++idleWaiters_;
  std::unique_lock lock(mutex_);
  bool idle = idle_.wait_until(lock, deadline, [this] { return queue_.empty() && running_.load() == 0; });
  --idleWaiters_;
  return idle;
}

void EntryPointPool::Join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void EntryPointPool::Run() {
  BlockSigpipeOnThisThread();
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty() && !closed_) {
      // Under steady load the next job comes within microseconds: look for it a moment before
      // sleeping, which saves the waking of a thread for each request.
      lock.unlock();
      auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
      while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
    }
    if (!closed_ && (queue_.empty() || running_.load() >= threadCount_)) {
      ++sleeping_;
      wake_.wait(lock, [this] { return closed_ || (!queue_.empty() && running_.load() < threadCount_); });
      --sleeping_;
    }
    if (closed_) return;  // the queue was dropped with the close
    if (!TakePlace()) continue;  // a caller of TryEnter took the last place meanwhile
    Job job = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size());
    lock.unlock();
    try {
      job();
    } catch (const std::exception& failure) {
      if (report_) report_(std::string("lwWebServer: an entry-point thread caught: ") + failure.what());
    } catch (...) {
      if (report_) report_("lwWebServer: an entry-point thread caught an unknown exception");
    }
    job = nullptr;  // its captures go before the pool counts the place as free
    lock.lock();
    running_.fetch_sub(1);
    if (queue_.empty() && running_.load() == 0) idle_.notify_all();
  }
}

}  // namespace lw::detail
