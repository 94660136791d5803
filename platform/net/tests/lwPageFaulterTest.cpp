// The page faulter populates a buffer's pages while another thread fills it: what the filler
// wrote must stay exactly as written, wherever they meet, with one populating thread or several
// taking turns. And it runs only where it pays: the CPUs the process may use, from its affinity
// and its cgroup's quota.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lwLimits.h"
#include "lwPageFaulter.h"
#include "lwWaitFor.h"

using namespace lw::detail;

namespace {

constexpr int kThreadCounts[] = {1, 3};
constexpr size_t kHugePage = size_t{2} << 20;

// Whether this kernel populates pages without writing them; without it the faulter's threads
// do nothing, and a test of what they do would pass without testing anything.
bool KernelPopulatesPages() {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return false;
  const bool works = madvise(page, 4096, MADV_POPULATE_WRITE) == 0;
  munmap(page, 4096);
  return works;
}
constexpr const char* kNoPopulate =
    "the kernel cannot populate pages without writing them (MADV_POPULATE_WRITE)";

TEST(lwPageFaulter, NeverChangesWhatTheFillerWrote) {
  if (!KernelPopulatesPages()) GTEST_SKIP() << kNoPopulate;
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
    if (!KernelPopulatesPages()) {
      munmap(mapped, kSize);
      GTEST_SKIP() << kNoPopulate;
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

TEST(lwPageFaulter, ReadsTheCgroupCpuQuota) {
  struct Case {
    const char* cpuMax;
    std::optional<int> cores;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},  // no quota
      {"200000 100000\n", 2},
      {"150000 100000", 1},  // one and a half CPUs: one whole
      {"50000 100000\n", 1},  // less than one: still one
      {"1600000 100000\n", 16},
      {"", std::nullopt},
      {"100000", std::nullopt},
      {"abc 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"-5 100000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lwCpuMaxCores(c.cpuMax), c.cores) << '"' << c.cpuMax << '"';
}

TEST(lwPageFaulter, RunsOnlyWhereThreeOrMoreCpusMayBeUsed) {
  const std::pair<int, int> cpusToThreads[] = {{1, 0}, {2, 0}, {3, 2}, {4, 3}, {64, kPrefaultThreads}};
  for (const auto& [cpus, threads] : cpusToThreads) EXPECT_EQ(lwPrefaultThreadsFor(cpus), threads) << cpus;
}

// A process pinned to two CPUs (taskset, a container's cpuset) may use two, whatever the
// machine has: the count follows the affinity mask, which this thread narrows for the test.
TEST(lwPageFaulter, CountsTheCpusOfTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int before = lwUsableCpus();
  EXPECT_GE(before, 1);
  EXPECT_LE(before, CPU_COUNT(&all));
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "this process may use one CPU only";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const int pinned = lwUsableCpus();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_LE(pinned, 2);
  EXPECT_GE(pinned, 1);
  EXPECT_EQ(lwPrefaultThreadsFor(pinned), 0) << "two CPUs: no populating threads";
}

}  // namespace
