// Faults in the pages of a large buffer on threads of its own, a bounded distance ahead of
// the thread that fills it. A body arriving over loopback comes faster than one core can have
// the kernel clear fresh pages for it; with other cores doing that, the reader only copies.
// Clearing is slowest where the machine is a virtual one whose host must back each fresh page
// first (a few hundred MiB/s a core): there one populating thread is slower than the network,
// so several share the work, each taking the next huge page in turn.
// The pages are populated without being written (MADV_POPULATE_WRITE), so the threads never
// touch the bytes the filler writes. Where the kernel lacks that, the threads do nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace lw::detail {

// The CPUs this process may run on: those of its affinity mask, fewer when the CPU quota of its
// cgroup or of a parent (cpu.max) allows fewer. The machine's core count says nothing of either.
int lwUsableCpus();
// The whole CPUs a cgroup's cpu.max text ("QUOTA PERIOD", "max PERIOD") allows, rounded down,
// at least 1; absent for "max" (no quota) and for a text that does not parse.
std::optional<int> lwCpuMaxCores(std::string_view cpuMax);
// The populating threads that pay with `usableCpus` CPUs: none below 3, where the reading thread
// and the connection's own I/O need the CPUs there are and helpers would only take their turns;
// otherwise one fewer than the CPUs, at most kPrefaultThreads.
int lwPrefaultThreadsFor(int usableCpus);
// lwPrefaultThreadsFor(lwUsableCpus()) for this process, worked out once.
int lwPrefaultThreads();

class lwPageFaulter {
 public:
  // Populates [data, data + size) at most `ahead` bytes past what Filled() last reported, in
  // whole huge pages, with `threads` threads (at least one; see lwPrefaultThreads).
  lwPageFaulter(char* data, size_t size, size_t ahead, int threads = 1);
  ~lwPageFaulter();  // stops and joins the threads
  lwPageFaulter(const lwPageFaulter&) = delete;
  lwPageFaulter& operator=(const lwPageFaulter&) = delete;

  // The filler has written the first `bytes` bytes.
  void Filled(size_t bytes);

 private:
  void Run();
  // The next piece to populate, [begin, end), once there is one; false when the work ends.
  bool Claim(uintptr_t& begin, uintptr_t& end);
  uintptr_t Target() const;  // how far the pages may be populated now (lock held)
  uintptr_t PieceEnd() const;  // the end of the next piece to take (lock held)
  bool PieceReady() const;     // there is a whole piece to take (lock held)

  const uintptr_t begin_;
  const uintptr_t end_;
  const size_t ahead_;
  std::mutex mutex_;
  std::condition_variable wake_;
  size_t filled_ = 0;    // what the filler reported
  uintptr_t next_ = 0;   // the first page no thread has claimed yet
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lw::detail
