// Faults in the pages of a large buffer on a thread of its own, a bounded distance ahead of
// the thread that fills it. A body arriving over loopback comes faster than one core can have
// the kernel clear fresh pages for it; with a second core doing that, the reader only copies.
// The pages are populated without being written (MADV_POPULATE_WRITE), so the two threads
// never touch the same bytes. Where the kernel lacks that, the thread does nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace lw::detail {

class lwPageFaulter {
 public:
  // Populates [data, data + size) at most `ahead` bytes past what Filled() last reported.
  lwPageFaulter(char* data, size_t size, size_t ahead);
  ~lwPageFaulter();  // stops and joins the thread
  lwPageFaulter(const lwPageFaulter&) = delete;
  lwPageFaulter& operator=(const lwPageFaulter&) = delete;

  // The filler has written the first `bytes` bytes.
  void Filled(size_t bytes);

 private:
  void Run();

  char* const data_;
  const size_t size_;
  const size_t ahead_;
  std::atomic<size_t> filled_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace lw::detail
