#include "lwPageFaulter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace lw::detail {

namespace {
// One populate call covers this much: a huge page, so each call hands the kernel whole ones.
constexpr size_t kStep = size_t{2} << 20;
}  // namespace

lwPageFaulter::lwPageFaulter(char* data, size_t size, size_t ahead)
    : data_(data), size_(size), ahead_(ahead), thread_([this] { Run(); }) {}

lwPageFaulter::~lwPageFaulter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void lwPageFaulter::Filled(size_t bytes) {
  filled_.store(bytes, std::memory_order_relaxed);
  wake_.notify_one();
}

void lwPageFaulter::Run() {
  const auto pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(data_);
  const uintptr_t end = begin + size_;
  uintptr_t done = begin & ~(pageSize - 1);  // madvise takes whole pages from a page start
  while (done < end) {
    const uintptr_t target = std::min(end, begin + filled_.load(std::memory_order_relaxed) + ahead_);
    if (done < target) {
      const size_t length = std::min<uintptr_t>(kStep, target - done);
      if (madvise(reinterpret_cast<void*>(done), length, MADV_POPULATE_WRITE) != 0) return;
      done = (done + length + pageSize - 1) & ~(pageSize - 1);
      continue;
    }
    std::unique_lock lock(mutex_);
    if (stop_) return;
    wake_.wait(lock, [&] {
      return stop_ || begin + filled_.load(std::memory_order_relaxed) + ahead_ > done;
    });
    if (stop_) return;
  }
}

}  // namespace lw::detail
