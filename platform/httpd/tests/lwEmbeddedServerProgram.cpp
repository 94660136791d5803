// A program that embeds lwWebServer the way an application would, for what only a process of
// its own can show:
//
//   lwembeddedserver resets SCRATCH       SIGPIPE left at its default action (which ends the
//     process): a large file is served over plain HTTP to clients that read a little of it and
//     then reset the connection; exits 0 when the server lived through them and still answers.
//     A library that let a write raise SIGPIPE ends it with 141. A reset ends a process only when
//     it comes in the middle of a sendfile call, which is chance; every thread the server
//     started must hold the signal blocked, which is not.
//   lwembeddedserver hidden-proc SCRATCH  /proc hidden (a mount namespace of its own with an
//     empty file system there), where the server cannot have one loop woken per connection:
//     prints the server's log and exits 0 when it still answers; 3 when /proc cannot be hidden.
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lwWebServer.h"

namespace {

int ConnectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks for `target`, reads up to `wanted` bytes of the answer and gives them.
std::string Fetch(uint16_t port, const std::string& target, std::size_t wanted, bool reset) {
  const int fd = ConnectTo(port);
  if (fd < 0) return {};
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return {};
  }
  std::string received;
  char buffer[16384];
  while (received.size() < wanted) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  if (reset) {
    const linger abortive{1, 0};  // the close sends a reset, with the file still coming
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  ::close(fd);
  return received;
}

// The threads of this process, other than the calling one, that do not block SIGPIPE.
std::string ThreadsTakingSigpipe() {
  std::string found;
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      if ((blocked & (1ull << (SIGPIPE - 1))) == 0) found += " " + task.path().filename().string();
    }
  }
  return found;
}

int ServeThroughResets(const std::filesystem::path& root) {
  lwServerOptions options;
  options.root = root.string();
  options.port = 0;
  options.ioThreads = 2;
  lwWebServer server(options);
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start: %s\n", server.ErrorMessage().c_str());
    return 1;
  }
  for (int i = 0; i < 200; ++i) Fetch(server.Port(), "/big.bin", 1 << 20, true);
  const std::string answer = Fetch(server.Port(), "/small.txt", 1 << 20, false);
  const std::string unblocked = ThreadsTakingSigpipe();
  server.Stop();
  if (!unblocked.empty()) {
    std::fprintf(stderr, "threads of the server that SIGPIPE would end the process on:%s\n", unblocked.c_str());
    return 1;
  }
  if (answer.find("\r\n\r\nstill here") == std::string::npos) {
    std::fprintf(stderr, "no answer after the resets: %s\n", answer.c_str());
    return 1;
  }
  return 0;
}

int ServeWithoutProc(const std::filesystem::path& root) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
    std::perror("cannot hide /proc");
    return 3;
  }
  std::string lines;
  lwServerOptions options;
  options.root = root.string();
  options.port = 0;
  options.ioThreads = 2;
  options.accessLog = [&lines](const std::string& line) { lines += line + "\n"; };  // Stop ends the writers
  lwWebServer server(options);
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start: %s\n", server.ErrorMessage().c_str());
    return 1;
  }
  const std::string answer = Fetch(server.Port(), "/small.txt", 1 << 20, false);
  server.Stop();
  ::umount2("/proc", MNT_DETACH);  // the real one again, for what reads it at the exit (a leak check)
  std::fputs(lines.c_str(), stdout);
  return answer.find("\r\n\r\nstill here") == std::string::npos ? 1 : 0;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "resets" && mode != "hidden-proc") {
    std::fprintf(stderr, "usage: %s resets|hidden-proc SCRATCH-FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = std::filesystem::path(argv[2]) / "www";
  std::filesystem::create_directories(root);
  std::ofstream(root / "small.txt") << "still here";
  { std::ofstream create(root / "big.bin"); }
  std::filesystem::resize_file(root / "big.bin", 64'000'000);  // sparse: made at once
  return mode == "resets" ? ServeThroughResets(root) : ServeWithoutProc(root);
}
