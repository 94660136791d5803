// The access log's writer thread.
#include "lwAccessLog.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lwQuietPipe.h"

namespace lw::detail {
namespace {

// The writer is woken when this much is buffered, else it writes what there is this often: a
// wake-up for every line would cost a switch of threads per request.
constexpr std::size_t kWakeAt = 32 * 1024;
constexpr auto kWriteInterval = std::chrono::milliseconds(50);

void WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor (one a supervisor shares, say) waits here as a blocking one
      // would: this is the log's own thread, and what it holds must not be lost.
      pollfd writable{fd, POLLOUT, 0};
      ::poll(&writable, 1, -1);
      continue;
    }
    if (n <= 0) {
      if (n < 0 && errno == EPIPE) TakeBackSigpipe();
      return;  // the reader is gone: nothing more can be logged
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

struct AccessLog::State {
  int fd;
  bool ownsFd = false;
  int nextFd = -1;  // a descriptor to switch to before the next write
  std::size_t limit;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  std::string buffer;
  uint64_t dropped = 0;
  bool stopping = false;
  bool done = false;

  void Run() {
    BlockSigpipeOnThisThread();
    std::unique_lock lock(mutex);
    std::string batch;
    while (true) {
      wake.wait_for(lock, kWriteInterval, [this] { return stopping || buffer.size() >= kWakeAt || dropped > 0; });
      TakeNextFd();
      if (buffer.empty() && dropped == 0) {
        if (stopping) break;  // all written
        continue;
      }
      batch.swap(buffer);
      uint64_t lost = dropped;
      dropped = 0;
      lock.unlock();
      WriteAll(fd, batch);
      if (lost > 0) {
        WriteAll(fd, "lwhttpd: " + std::to_string(lost) +
                         " access-log lines were dropped: the log was not read in time\n");
      }
      batch.clear();
      lock.lock();
    }
    TakeNextFd();
    if (ownsFd) ::close(fd);
    done = true;
    finished.notify_all();
  }

  // With the mutex held, on the writer's thread: the only one that writes to fd.
  void TakeNextFd() {
    if (nextFd < 0) return;
    if (ownsFd) ::close(fd);
    fd = nextFd;
    ownsFd = true;
    nextFd = -1;
  }
};

AccessLog::AccessLog(int fd, std::size_t bufferLimit, bool ownsFd) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->ownsFd = ownsFd;
  state_->limit = bufferLimit;
  std::thread([state = state_] { state->Run(); }).detach();
}

void AccessLog::Close(std::chrono::steady_clock::time_point flushBy) {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  state_->finished.wait_until(lock, flushBy, [this] { return state_->done; });
}

AccessLog::~AccessLog() {
  bool closed = false;
  {
    std::lock_guard lock(state_->mutex);
    closed = state_->stopping;
  }
  if (!closed) Close(std::chrono::steady_clock::now() + kDefaultFlushWait);
}

void AccessLog::Write(const std::string& line) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    if (state_->buffer.size() + line.size() + 1 > state_->limit) {
      ++state_->dropped;
      return;
    }
    state_->buffer += line;
    state_->buffer += '\n';
    if (state_->buffer.size() < kWakeAt) return;
  }
  state_->wake.notify_one();
}

void AccessLog::Switch(int fd) {
  std::lock_guard lock(state_->mutex);
  if (state_->nextFd >= 0) ::close(state_->nextFd);
  state_->nextFd = fd;
}

}  // namespace lw::detail
