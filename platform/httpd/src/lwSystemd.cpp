/*
 * Reports state to systemd over a unix datagram socket and takes over a listening socket it
 * passed, both steered by environment variables. A report opens and closes its own socket and
 * leaves its variable in place, so it can be repeated. Taking the listening socket works once: the
 * variables are removed, and a second call returns -1.
 */
#include "lwSystemd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int kFirstPassedDescriptor = 3;

long NumberOf(const char* text) {
  if (text == nullptr) return -1;
  std::string_view digits(text);
  long value = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() ? value : -1;
}

}  // namespace

bool lwNotifySystemd(const std::string& state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || path[0] == '\0') return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  if ((path[0] != '/' && path[0] != '@') || length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, length);
  if (path[0] == '@') address.sun_path[0] = '\0';
  // The length leaves out any closing zero, because in an abstract name every byte counts: "@ab"
  // gives the offset plus 3.
  const socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), addressLength);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

int lwTakeActivatedSocket() {
  const long pid = NumberOf(std::getenv("LISTEN_PID"));
  const long count = NumberOf(std::getenv("LISTEN_FDS"));
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  // LISTEN_PID must name this process, so variables meant for another one are ignored. Missing or
  // malformed numbers arrive as -1 and fail here too.
  if (pid != static_cast<long>(::getpid()) || count < 1) return -1;
  // The others are not served; they must not leak into children either.
  for (long i = 1; i < count; ++i) ::fcntl(kFirstPassedDescriptor + static_cast<int>(i), F_SETFD, FD_CLOEXEC);
  return kFirstPassedDescriptor;
}
