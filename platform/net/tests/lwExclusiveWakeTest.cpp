// A listening socket shared by several epoll sets, each added again as exclusive: a connection
// wakes one waiting set, not all, and never goes unseen when some sets have nobody waiting.
#include "lwExclusiveWake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What Asio asks for: readable, errors, hang-ups, urgent data, edge-triggered.
constexpr uint32_t kAsioEvents = EPOLLIN | EPOLLPRI | EPOLLERR | EPOLLHUP | EPOLLET;

struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }

  // A client connection, left open until the listener goes.
  void Connect() {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    clients.push_back(client);
  }

  int fd = -1;
  uint16_t port = 0;
  std::vector<int> clients;
};

// An epoll set holding its own descriptor of the listener, as each event loop has.
struct LoopSet {
  LoopSet(int listener, uint64_t tag) : epollFd(::epoll_create1(EPOLL_CLOEXEC)), fd(::dup(listener)), data(tag) {
    epoll_event event{};
    event.events = kAsioEvents;
    event.data.u64 = tag;
    EXPECT_EQ(::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event), 0);
  }
  ~LoopSet() {
    ::close(fd);
    ::close(epollFd);
  }

  // Events waiting now, without blocking.
  int Ready(uint64_t& seen) const {
    epoll_event event{};
    const int n = ::epoll_wait(epollFd, &event, 1, 0);
    if (n == 1) seen = event.data.u64;
    return n;
  }

  int epollFd;
  int fd;
  uint64_t data;
};

// A thread blocked in epoll_wait on one set, for up to `limit`.
struct Waiter {
  Waiter(const LoopSet& set, std::chrono::milliseconds limit) {
    thread = std::thread([this, &set, limit] {
      tid = static_cast<int>(::gettid());
      epoll_event event{};
      const int n = ::epoll_wait(set.epollFd, &event, 1, static_cast<int>(limit.count()));
      if (n == 1) seen = event.data.u64;
      woke = n == 1;
      done = true;
    });
  }
  ~Waiter() { thread.join(); }

  // True once the thread sleeps in epoll_wait: its wait channel says so, or where the kernel
  // does not tell (0), it sleeps, which it can do only there.
  bool Sleeping() const {
    if (tid == 0) return false;
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    const std::string wchan = Read(task + "/wchan");
    if (!wchan.empty() && wchan != "0") {
      return wchan.find("epoll_wait") != std::string::npos || wchan.find("ep_poll") != std::string::npos;
    }
    const std::string stat = Read(task + "/stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
  }

  static std::string Read(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  std::thread thread;
  std::atomic<int> tid{0};
  std::atomic<bool> woke{false};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> seen{0};
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ExclusiveWake, AConnectionWakesOneWaitingSetAndTheirDataStays) {
  Listener listener;
  LoopSet first(listener.fd, 0x1111), second(listener.fd, 0x2222);
  ASSERT_TRUE(lw::detail::MakeWakeExclusive(first.fd));
  ASSERT_TRUE(lw::detail::MakeWakeExclusive(second.fd));

  Waiter one(first, 1500ms), two(second, 1500ms);
  ASSERT_TRUE(WaitFor([&] { return one.Sleeping() && two.Sleeping(); }));
  listener.Connect();
  ASSERT_TRUE(WaitFor([&] { return one.done && two.done; }));
  EXPECT_NE(one.woke, two.woke) << "both sets, or neither, were woken for one connection";
  EXPECT_EQ(one.woke ? one.seen.load() : two.seen.load(), one.woke ? first.data : second.data);
}

TEST(ExclusiveWake, ASetWithNobodyWaitingNeitherSwallowsTheWakeNorMissesTheConnection) {
  Listener listener;
  LoopSet busy(listener.fd, 0x1111), idle(listener.fd, 0x2222);
  ASSERT_TRUE(lw::detail::MakeWakeExclusive(busy.fd));
  ASSERT_TRUE(lw::detail::MakeWakeExclusive(idle.fd));

  Waiter waiting(idle, 5000ms);
  ASSERT_TRUE(WaitFor([&] { return waiting.Sleeping(); }));
  listener.Connect();
  ASSERT_TRUE(WaitFor([&] { return waiting.done.load(); }));
  EXPECT_TRUE(waiting.woke);
  EXPECT_EQ(waiting.seen, idle.data);
  uint64_t seen = 0;
  EXPECT_EQ(busy.Ready(seen), 1) << "the busy set does not see the connection when it next looks";
  EXPECT_EQ(seen, busy.data);
}

TEST(ExclusiveWake, LeavesADescriptorItCannotMakeExclusiveAsItWas) {
  Listener listener;
  EXPECT_FALSE(lw::detail::MakeWakeExclusive(listener.fd)) << "in no epoll set";

  // EPOLLRDHUP may not go with EPOLLEXCLUSIVE: the registration stays and still reports.
  LoopSet set(listener.fd, 0x3333);
  epoll_event event{};
  event.events = kAsioEvents | EPOLLRDHUP;
  event.data.u64 = set.data;
  ASSERT_EQ(::epoll_ctl(set.epollFd, EPOLL_CTL_MOD, set.fd, &event), 0);
  EXPECT_FALSE(lw::detail::MakeWakeExclusive(set.fd));
  listener.Connect();
  uint64_t seen = 0;
  EXPECT_TRUE(WaitFor([&] { return set.Ready(seen) == 1; }));
  EXPECT_EQ(seen, set.data);
}

}  // namespace
