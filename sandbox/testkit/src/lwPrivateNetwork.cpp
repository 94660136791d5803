// Network namespaces for tests that need well-known ports.
#include "lwPrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace lwtest {
namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file.flush());
}

// Maps our own user and group to root inside a fresh user namespace, which owns the network
// namespace created with it.
std::string EnterUserAndNetwork() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    // ENOSPC: the system's limit on user namespaces is reached, or is 0 (turned off).
    const std::string why = errno == ENOSPC ? "user namespaces are turned off or used up "
                                              "(sysctl user.max_user_namespaces)"
                                            : std::strerror(errno);
    return "no private network namespace: " + why + "; needs root, or user namespaces";
  }
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return "cannot map the user into the new user namespace";
  }
  return "";
}

std::string BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = std::string("reading the loopback flags: ") + std::strerror(errno);
  } else {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = std::string("loopback up: ") + std::strerror(errno);
  }
  close(fd);
  return failure;
}

}  // namespace

std::string EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    const std::string failure = EnterUserAndNetwork();
    if (!failure.empty()) return failure;
  }
  return BringLoopbackUp();
}

}  // namespace lwtest
