// The console in a terminal, drawn with ncursesw and panels.
//
// ncurses is not thread-safe, so every ncurses call happens on one thread of this back end: it
// draws the model whenever it changed and reads keys into a queue. Output calls from any thread
// only change the model and wake it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "lwConsoleBackend.h"

class lwTerminalBackend : public lwConsoleBackend {
 public:
  static constexpr std::size_t kMaxQueuedKeys = 1024;
  // How long ESC waits for the rest of a key's escape sequence.
  static constexpr int kEscDelayMilliseconds = 25;
  // How long starting, suspending, resuming or stopping the drawing thread may take.
  static constexpr std::chrono::seconds kHandOverWait{5};

  // Nothing when standard input and output cannot be used as a terminal.
  static std::shared_ptr<lwTerminalBackend> Start();
  ~lwTerminalBackend() override;

  void Changed() override;
  int NextKey(Deadline deadline) override;
  void Suspend() override;
  void Resume() override;
  void Shutdown() override;

 private:
  struct Impl;
  lwTerminalBackend();
  std::unique_ptr<Impl> impl_;
};
