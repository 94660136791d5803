// A TCP listener on 127.0.0.1 for the test kit's own peers and for tests that need a socket a
// server would not give them (a full accept queue, a peer that never answers).
#pragma once

#include <chrono>
#include <string>

namespace lwtest {

class LoopbackListener {
 public:
  struct Options {
    int port = 0;       // 0: a free port the system picks
    int backlog = 16;   // the accept queue's length
  };

  // Listens at once; Listening() is false and Error() says why when it cannot.
  LoopbackListener();
  explicit LoopbackListener(Options options);
  ~LoopbackListener();  // closes the listener
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool Listening() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }
  int Port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:<port>"
  int Fd() const { return fd_; }

  // One connection within the wait (the caller owns and closes the descriptor, which is
  // close-on-exec); -1 when the wait ran out, or once Shutdown() was called.
  int Accept(std::chrono::milliseconds wait);
  // Wakes an Accept() waiting on another thread and makes every later one fail at once.
  void Shutdown();

 private:
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // a pipe: Shutdown() writes to it to end a waiting Accept()
  int port_ = 0;
  std::string error_;
};

}  // namespace lwtest
