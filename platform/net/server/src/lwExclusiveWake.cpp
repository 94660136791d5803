// Finding the epoll set that holds a descriptor, from /proc/self/fdinfo (Linux lists there, for
// each epoll set, its descriptors with their events, data and inode).
#include "lwExclusiveWake.h"

#include <dirent.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>  // atoi
#include <cstring>
#include <string>

namespace lw::detail {
namespace {

struct Registration {
  int epollFd = -1;
  uint32_t events = 0;
  uint64_t data = 0;
};

// The line of an epoll set's fdinfo for one descriptor:
//   tfd:        8 events:       19 data:     55c30ca72a90  pos:0 ino:1a2b sdev:8
bool FindIn(const std::string& fdinfo, int fd, ino_t inode, Registration& found) {
  FILE* file = std::fopen(fdinfo.c_str(), "r");
  if (file == nullptr) return false;
  char line[256];
  bool matched = false;
  while (!matched && std::fgets(line, sizeof line, file) != nullptr) {
    int target = -1;
    unsigned events = 0;
    unsigned long long data = 0;
    unsigned long long lineInode = 0;
    const char* ino = std::strstr(line, "ino:");
    if (std::sscanf(line, "tfd: %d events: %x data: %llx", &target, &events, &data) != 3) continue;
    if (ino == nullptr || std::sscanf(ino, "ino:%llx", &lineInode) != 1) continue;
    if (target != fd || lineInode != static_cast<unsigned long long>(inode)) continue;
    found.events = events;
    found.data = data;
    matched = true;
  }
  std::fclose(file);
  return matched;
}

bool FindRegistration(int fd, Registration& found) {
  struct stat target {};
  if (::fstat(fd, &target) != 0) return false;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool matched = false;
  while (!matched) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    char link[64] = {};
    const std::string path = "/proc/self/fd/" + name;
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
    if (length <= 0 || std::strcmp(link, "anon_inode:[eventpoll]") != 0) continue;
    if (FindIn("/proc/self/fdinfo/" + name, fd, target.st_ino, found)) {
      found.epollFd = std::atoi(name.c_str());
      matched = true;
    }
  }
  ::closedir(dir);
  return matched;
}

}  // namespace

bool MakeWakeExclusive(int fd) {
  Registration registration;
  if (!FindRegistration(fd, registration)) return false;
  constexpr uint32_t kAllowed = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLET;
  const uint32_t events = registration.events & ~static_cast<uint32_t>(EPOLLPRI);
  if ((events & ~kAllowed) != 0) return false;
  epoll_event exclusive{};
  exclusive.events = events | EPOLLEXCLUSIVE;
  exclusive.data.u64 = registration.data;
  if (::epoll_ctl(registration.epollFd, EPOLL_CTL_DEL, fd, nullptr) != 0) return false;
  if (::epoll_ctl(registration.epollFd, EPOLL_CTL_ADD, fd, &exclusive) == 0) return true;
  // Put back what was there, so the loop still hears of new connections.
  epoll_event before{};
  before.events = registration.events;
  before.data.u64 = registration.data;
  ::epoll_ctl(registration.epollFd, EPOLL_CTL_ADD, fd, &before);
  return false;
}

}  // namespace lw::detail
