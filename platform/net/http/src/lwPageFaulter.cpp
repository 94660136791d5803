#include "lwPageFaulter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace lw::detail {

namespace {

// One populate call covers at most this much: a huge page, so each call hands the kernel
// whole ones, and the threads take turns at that grain.
constexpr uintptr_t kStep = uintptr_t{2} << 20;

uintptr_t PageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

// A core is left to the filler.
int ThreadsFor(int wanted) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, cores > 1 ? std::min(wanted, cores - 1) : 1);
}

}  // namespace

lwPageFaulter::lwPageFaulter(char* data, size_t size, size_t ahead, int threads)
    : begin_(reinterpret_cast<uintptr_t>(data)),
      end_(begin_ + size),
      ahead_(ahead),
      next_(begin_ & ~(PageSize() - 1)) {  // madvise takes whole pages from a page start
  for (int i = ThreadsFor(threads); i > 0; --i) threads_.emplace_back([this] { Run(); });
}

lwPageFaulter::~lwPageFaulter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void lwPageFaulter::Filled(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    filled_ = bytes;
  }
  wake_.notify_one();  // that thread wakes the next if there is more than one piece to take
}

uintptr_t lwPageFaulter::Target() const { return std::min(end_, begin_ + filled_ + ahead_); }

bool lwPageFaulter::Claim(uintptr_t& begin, uintptr_t& end) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return stop_ || next_ >= end_ || next_ < Target(); });
  if (stop_ || next_ >= end_) return false;
  const uintptr_t page = PageSize();
  begin = next_;
  // To the next huge page boundary, so that no two threads share one.
  end = std::min(Target(), (begin + kStep) & ~(kStep - 1));
  next_ = (end + page - 1) & ~(page - 1);
  if (next_ < end_ && next_ < Target()) wake_.notify_one();
  return true;
}

void lwPageFaulter::Run() {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  while (Claim(begin, end)) {
    if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0) {
      // The kernel cannot do it (or the range is gone): every thread stops.
      std::lock_guard lock(mutex_);
      stop_ = true;
      wake_.notify_all();
      return;
    }
  }
}

}  // namespace lw::detail
