#include "lwLoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lwtest {

LoopbackListener::LoopbackListener() : LoopbackListener(Options{}) {}

LoopbackListener::LoopbackListener(Options options) {
  auto fail = [this](const char* step) {
    // The text is made before close, which may change errno.
    error_ = std::string(step) + ": " + std::strerror(errno);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  };
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) { fail("pipe"); return; }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) { fail("socket"); return; }
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) { fail("bind"); return; }
  if (listen(fd_, options.backlog) != 0) { fail("listen"); return; }
  // With port 0 the system picks a free port at bind, so the real number has to be asked for.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getsockname");
    return;
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) close(fd_);
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

std::string LoopbackListener::Address() const { return "127.0.0.1:" + std::to_string(port_); }

int LoopbackListener::Accept(std::chrono::milliseconds wait) {
  if (fd_ < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return -1;
    pollfd waiting[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = poll(waiting, 2, static_cast<int>(left.count()));
    // The time left is worked out anew in each round, so interruptions do not lengthen the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || waiting[1].revents != 0) return -1;
    int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) return connection;
    // The client can be gone between poll and accept4; that is no failure of the listener, and the
    // wait goes on for the next one.
    if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return -1;
  }
}

void LoopbackListener::Shutdown() {
  if (wake_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t written = write(wake_[1], &byte, 1);
  }
}

}  // namespace lwtest
