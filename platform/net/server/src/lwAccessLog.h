// The server's access log on a file descriptor (standard output), written by a thread of its
// own from a bounded buffer, so that a log reader that stalls never holds up a request. Lines
// that find the buffer full are counted and dropped, and the log says how many once it can be
// written again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lw::detail {

class AccessLog {
 public:
  static constexpr std::size_t kDefaultBufferLimit = 1024 * 1024;

  static constexpr std::chrono::milliseconds kDefaultFlushWait{2000};

  // `ownsFd`: the log closes the descriptor when done with it (a file it was given to append to).
  explicit AccessLog(int fd, std::size_t bufferLimit = kDefaultBufferLimit, bool ownsFd = false);
  // Writes what is buffered if the reader takes it by `flushBy`; a writer thread still stuck in
  // a write then is left behind (it keeps its own state) rather than holding up the stop.
  // Lines written after it are dropped.
  void Close(std::chrono::steady_clock::time_point flushBy);
  // Close, with kDefaultFlushWait, unless closed before.
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // From any thread, never blocking on the descriptor: one line, without its line end.
  void Write(const std::string& line);
  // From any thread: the lines not yet written, and all after them, go to `fd` (owned by the log
  // from now on) instead; the old descriptor is closed if the log owned it. What logrotate's
  // postrotate signal asks for, once it has moved the file away.
  void Switch(int fd);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lw::detail
