#include "lwPageFaulter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace lw::detail {

namespace {

// The pieces the threads take in turn: huge pages (the first and the last may be parts of
// one), so that each call hands the kernel whole ones and no two threads share one. A piece is
// taken once all of it is within the distance ahead.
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
  bool ready = false;
  {
    std::lock_guard lock(mutex_);
    filled_ = bytes;
    ready = PieceReady();
  }
  // The thread it wakes wakes the next if there is more than one piece to take. A report that
  // opens no whole piece wakes none: the filler reports far more often than once a huge page.
  if (ready) wake_.notify_one();
}

uintptr_t lwPageFaulter::Target() const { return std::min(end_, begin_ + filled_ + ahead_); }

uintptr_t lwPageFaulter::PieceEnd() const {
  return std::min(end_, (next_ + kStep) & ~(kStep - 1));
}

bool lwPageFaulter::PieceReady() const { return next_ < end_ && PieceEnd() <= Target(); }

bool lwPageFaulter::Claim(uintptr_t& begin, uintptr_t& end) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return stop_ || next_ >= end_ || PieceReady(); });
  if (stop_ || next_ >= end_) return false;
  begin = next_;
  end = PieceEnd();
  next_ = end;  // a huge page boundary (or the end): page-aligned
  if (PieceReady()) wake_.notify_one();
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
