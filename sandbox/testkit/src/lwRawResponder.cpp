#include "lwRawResponder.h"

#include "lwLoopbackListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace lwtest {
namespace {

namespace http = boost::beast::http;

// Every blocking step waits at most this long before looking at the stop flag again.
constexpr int kPollMs = 20;
constexpr std::chrono::milliseconds kDrainWait{2000};
constexpr uint64_t kRequestBodyLimit = 64 * 1024 * 1024;
constexpr uint32_t kRequestHeaderLimit = 1024 * 1024;
constexpr size_t kReadBlock = 64 * 1024;

// Follows a request as its bytes arrive, to tell when it is whole.
class RequestWatcher {
 public:
  RequestWatcher() {
    parser_.eager(true);
    parser_.header_limit(kRequestHeaderLimit);
    parser_.body_limit(kRequestBodyLimit);
  }

  // Takes everything received so far; true once it holds a whole request, or something that
  // cannot become one (which is as complete as it will get).
  bool Complete(const std::string& bytes) {
    while (offset_ < bytes.size() && !parser_.is_done()) {
      boost::system::error_code error;
      size_t used = parser_.put(
          boost::asio::buffer(bytes.data() + offset_, bytes.size() - offset_), error);
      offset_ += used;
      if (error == http::error::need_more) return false;
      if (error) return true;
      if (used == 0) return false;
    }
    return parser_.is_done();
  }

 private:
  http::request_parser<http::string_body> parser_;
  size_t offset_ = 0;  // bytes the parser has taken; the rest it wants again with more
};

bool WaitReadable(int fd, int timeout_ms) {
  pollfd waiting{fd, POLLIN, 0};
  return poll(&waiting, 1, timeout_ms) == 1;
}

}  // namespace

struct RawResponder::Impl {
  std::string reply;
  Mode mode;
  LoopbackListener listener;
  int listen_fd = -1;
  std::atomic<bool> stopping{false};
  std::vector<int> held;  // stalled connections, closed at the end
  struct Closing {
    int fd;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<Closing> closing;  // replied and half-closed, waiting for the client to close
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string received;    // the bytes of the current connection
  bool complete = false;   // the current connection's request is in (or the wait is over)
  int connections = 0;

  bool Listen();
  void Run();
  void Serve(int fd);
  void ReadRequest(int fd);
  void SendReply(int fd);
  void SendEndlessHead(int fd);
  void StartClosing(int fd);
  void WaitAndDrain();
  void MarkComplete();
};

bool RawResponder::Impl::Listen() {
  listen_fd = listener.Fd();
  return listener.Listening();
}

void RawResponder::Impl::Run() {
  while (!stopping) {
    WaitAndDrain();
    if (!WaitReadable(listen_fd, 0)) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex);
      received.clear();
      complete = false;
      ++connections;
    }
    Serve(fd);
  }
  for (const Closing& c : closing) close(c.fd);
}

void RawResponder::Impl::Serve(int fd) {
  switch (mode) {
    case Mode::CloseAtOnce:
      MarkComplete();
      close(fd);
      return;
    case Mode::ReplyThenClose:
      ReadRequest(fd);
      SendReply(fd);
      StartClosing(fd);
      return;
    case Mode::ReplyThenStall:
      ReadRequest(fd);
      SendReply(fd);
      held.push_back(fd);
      return;
    case Mode::Stall:
      ReadRequest(fd);
      held.push_back(fd);
      return;
    case Mode::EndlessHead:
      ReadRequest(fd);
      SendReply(fd);
      SendEndlessHead(fd);
      close(fd);
      return;
  }
}

// Header lines until the client closes, or takes nothing for kDrainWait (it stopped reading).
void RawResponder::Impl::SendEndlessHead(int fd) {
  const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
  auto idleSince = std::chrono::steady_clock::now();
  while (!stopping && std::chrono::steady_clock::now() - idleSince < kDrainWait) {
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, kPollMs) != 1) continue;
    if (writable.revents & (POLLERR | POLLHUP)) return;
    ssize_t n = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    idleSince = std::chrono::steady_clock::now();
  }
}

void RawResponder::Impl::ReadRequest(int fd) {
  auto deadline = std::chrono::steady_clock::now() + kRequestWait;
  std::string bytes;
  RequestWatcher watcher;
  char block[kReadBlock];
  while (!stopping && std::chrono::steady_clock::now() < deadline) {
    if (!WaitReadable(fd, kPollMs)) continue;
    ssize_t got = recv(fd, block, sizeof block, 0);
    if (got <= 0) break;  // the client closed (or reset) the connection
    bytes.append(block, static_cast<size_t>(got));
    {
      std::lock_guard lock(mutex);
      received = bytes;
    }
    if (watcher.Complete(bytes)) break;
  }
  MarkComplete();
}

void RawResponder::Impl::SendReply(int fd) {
  size_t sent = 0;
  while (sent < reply.size() && !stopping) {
    ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away
    sent += static_cast<size_t>(n);
  }
}

// Closing a socket with unread bytes in it resets the connection, and a reset can destroy
// the reply on its way to the client. So: end our side, and read until the client closes too
// (or kDrainWait is over). That goes on beside accepting the next connections.
void RawResponder::Impl::StartClosing(int fd) {
  shutdown(fd, SHUT_WR);
  closing.push_back({fd, std::chrono::steady_clock::now() + kDrainWait});
}

// Waits up to kPollMs for a new connection or bytes on a closing one; discards those bytes and
// closes the connections whose client has closed or whose time is up.
void RawResponder::Impl::WaitAndDrain() {
  std::vector<pollfd> waiting{{listen_fd, POLLIN, 0}};
  for (const Closing& c : closing) waiting.push_back({c.fd, POLLIN, 0});
  if (poll(waiting.data(), waiting.size(), kPollMs) < 0) return;
  auto now = std::chrono::steady_clock::now();
  char block[4096];
  for (size_t i = closing.size(); i-- > 0;) {
    bool done = now >= closing[i].deadline;
    if (waiting[i + 1].revents != 0) done = done || recv(closing[i].fd, block, sizeof block, 0) <= 0;
    if (done) {
      close(closing[i].fd);
      closing.erase(closing.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void RawResponder::Impl::MarkComplete() {
  {
    std::lock_guard lock(mutex);
    complete = true;
  }
  changed.notify_all();
}

RawResponder::RawResponder(std::string reply, Mode mode) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  impl_->mode = mode;
  if (!impl_->Listen()) {
    std::cerr << "lwtest: RawResponder cannot listen: " << impl_->listener.Error() << "\n";
    return;
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

RawResponder::~RawResponder() {
  impl_->stopping = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int fd : impl_->held) close(fd);
}

int RawResponder::Port() const { return impl_->listener.Listening() ? impl_->listener.Port() : 0; }

std::string RawResponder::Received(std::chrono::milliseconds wait) const {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, wait,
                          [this] { return impl_->connections > 0 && impl_->complete; });
  return impl_->received;
}

int RawResponder::Connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace lwtest
