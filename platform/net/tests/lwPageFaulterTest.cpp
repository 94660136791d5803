// The page faulter populates a buffer's pages while another thread fills it: what the filler
// wrote must stay exactly as written, wherever they meet, with one populating thread or several
// taking turns.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "lwPageFaulter.h"
#include "lwWaitFor.h"

using namespace lw::detail;

namespace {

constexpr int kThreadCounts[] = {1, 3};
constexpr size_t kHugePage = size_t{2} << 20;

TEST(lwPageFaulter, NeverChangesWhatTheFillerWrote) {
  constexpr size_t kSize = size_t{48} << 20;
  constexpr size_t kStep = size_t{1} << 20;
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(testing::Message() << threads << " populating threads");
    const std::unique_ptr<char[]> buffer(new char[kSize]);  // not yet written: no pages yet
    char* data = buffer.get();
    {
      lwPageFaulter faulter(data, kSize, size_t{8} << 20, threads);
      for (size_t at = 0; at < kSize; at += kStep) {
        for (size_t i = at; i < at + kStep; ++i) data[i] = static_cast<char>((i * 7 + 3) & 0xff);
        faulter.Filled(at + kStep);
      }
    }
    size_t wrong = 0;
    for (size_t i = 0; i < kSize; ++i) wrong += data[i] != static_cast<char>((i * 7 + 3) & 0xff);
    EXPECT_EQ(wrong, 0u);
  }
}

// Bytes of [data, data + size) that are in memory (data page-aligned).
size_t ResidentBytes(const char* data, size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((size + page - 1) / page);
  if (mincore(const_cast<char*>(data), size, pages.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (const unsigned char flags : pages) resident += (flags & 1) ? page : 0;
  return resident;
}

// A buffer filled only at its start: the faulter populates its distance ahead (in whole huge
// pages, so up to one short of it) and no further, then waits; destroying it there ends that
// wait (the test would hang otherwise).
TEST(lwPageFaulter, StaysItsDistanceAheadAndStopsWhenDestroyedBeforeTheEnd) {
  constexpr size_t kSize = size_t{64} << 20;
  constexpr size_t kAhead = size_t{4} << 20;
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(testing::Message() << threads << " populating threads");
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* data = static_cast<char*>(mapped);
    if (madvise(data, 4096, MADV_POPULATE_WRITE) != 0) {
      munmap(mapped, kSize);
      GTEST_SKIP() << "the kernel cannot populate pages without writing them (MADV_POPULATE_WRITE)";
    }
    {
      lwPageFaulter faulter(data, kSize, kAhead, threads);
      faulter.Filled(4096);
      constexpr size_t kSure = kAhead - kHugePage;
      lwtest::WaitFor([&] { return ResidentBytes(data, kSure) == kSure; });
      EXPECT_EQ(ResidentBytes(data, kSure), kSure) << "the distance ahead was not populated";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room to overrun, if it would
    }
    // What was filled, the distance ahead, and at most one huge page more where the kernel
    // backs the buffer with them.
    EXPECT_LE(ResidentBytes(data, kSize), 4096 + kAhead + kHugePage);
    munmap(mapped, kSize);
  }
}

}  // namespace
