#include "lwPageFaulter.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "lwLimits.h"

namespace lw::detail {

namespace {

// The pieces the threads take in turn: huge pages (the first and the last may be parts of
// one), so that each call hands the kernel whole ones and no two threads share one. A piece is
// taken once all of it is within the distance ahead.
constexpr uintptr_t kStep = uintptr_t{2} << 20;

uintptr_t PageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

int AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// The quota of one cgroup folder: cgroup v2's cpu.max, or v1's cpu.cfs_quota_us (-1: none) and
// cpu.cfs_period_us in the same "QUOTA PERIOD" form.
std::optional<int> FolderQuotaCpus(const std::string& folder, bool v2) {
  if (v2) return lwCpuMaxCores(FileText(folder + "/cpu.max"));
  std::string quota = FileText(folder + "/cpu.cfs_quota_us");
  std::string period = FileText(folder + "/cpu.cfs_period_us");
  quota.erase(quota.find_last_not_of(" \n") + 1);
  if (quota.empty() || quota == "-1") return std::nullopt;
  return lwCpuMaxCores(quota + " " + period);
}

// The smallest quota of the process's cgroup and of its parents; absent when none sets one.
// /proc/self/cgroup names it: "0::/path" for cgroup v2, "N:cpu,cpuacct:/path" (or "N:cpu:")
// for the CPU controller of v1.
std::optional<int> CgroupQuotaCpus() {
  std::istringstream lines(FileText("/proc/self/cgroup"));
  std::string line;
  std::optional<int> least;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    const bool v2 = controllers.empty();
    std::string mount;
    if (v2) {
      mount = "/sys/fs/cgroup";
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      mount = "/sys/fs/cgroup/" + controllers;
    } else {
      continue;
    }
    if (path.empty() || path[0] != '/') continue;
    for (;;) {
      if (const auto cores = FolderQuotaCpus(mount + (path == "/" ? std::string() : path), v2))
        least = least ? std::min(*least, *cores) : *cores;
      if (path == "/") break;
      const size_t slash = path.rfind('/');
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
  return least;
}

}  // namespace

std::optional<int> lwCpuMaxCores(std::string_view cpuMax) {
  const size_t blank = cpuMax.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view quotaText = cpuMax.substr(0, blank);
  std::string_view periodText = cpuMax.substr(blank + 1);
  while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' '))
    periodText.remove_suffix(1);
  if (quotaText == "max") return std::nullopt;
  long long quota = 0;
  long long period = 0;
  const auto quotaEnd = std::from_chars(quotaText.data(), quotaText.data() + quotaText.size(), quota);
  const auto periodEnd = std::from_chars(periodText.data(), periodText.data() + periodText.size(), period);
  if (quotaEnd.ec != std::errc() || quotaEnd.ptr != quotaText.data() + quotaText.size() ||
      periodEnd.ec != std::errc() || periodEnd.ptr != periodText.data() + periodText.size() ||
      quota <= 0 || period <= 0)
    return std::nullopt;
  return static_cast<int>(std::clamp<long long>(quota / period, 1, 1 << 20));
}

int lwUsableCpus() {
  const int affinity = AffinityCpus();
  const auto quota = CgroupQuotaCpus();
  return quota ? std::min(affinity, *quota) : affinity;
}

int lwPrefaultThreadsFor(int usableCpus) {
  if (usableCpus < 3) return 0;
  return std::min(kPrefaultThreads, usableCpus - 1);
}

int lwPrefaultThreads() {
  static const int threads = lwPrefaultThreadsFor(lwUsableCpus());
  return threads;
}

lwPageFaulter::lwPageFaulter(char* data, size_t size, size_t ahead, int threads)
    : begin_(reinterpret_cast<uintptr_t>(data)),
      end_(begin_ + size),
      ahead_(ahead),
      next_(begin_ & ~(PageSize() - 1)) {  // madvise takes whole pages from a page start
  for (int i = std::max(1, threads); i > 0; --i) threads_.emplace_back([this] { Run(); });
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
