// A program started without a shell and stopped for sure: the test kit's servers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lwtest {

struct SpawnOptions {
  std::string output_file;  // stdout and stderr go to this file (made anew); empty: the test's
  bool own_group = false;   // a process group of its own: Stop() and Signal() reach its children
};

class ChildProcess {
 public:
  // The longest a program may take to end after SIGTERM before it gets SIGKILL (a program that
  // ends sooner is reaped as soon as it has ended).
  static constexpr std::chrono::milliseconds kStopWait{5000};

  ChildProcess() = default;
  ~ChildProcess();  // Stop()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a full path) with argv, stdin from /dev/null, stdout and stderr shared
  // with the test. The program gets SIGTERM when the thread that started it ends, so a
  // crashed test leaves no server behind. False with a message on stderr on failure.
  bool Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  // True while the program runs; reaps it once it has ended.
  bool Running();
  // The exit status (or 128 + signal) once the program has ended within the wait.
  std::optional<int> Wait(std::chrono::milliseconds wait);
  // SIGTERM, up to kStopWait for the end, then SIGKILL; reaps. Does nothing when not running.
  void Stop();
  // Sends the signal to the program (to its whole group when it has its own).
  void Signal(int signal_number);
  pid_t Pid() const { return pid_; }

 private:
  bool Reap(int options);
  pid_t pid_ = -1;
  pid_t group_ = -1;  // the program's own process group, while it may have members left
  std::optional<int> status_;
};

}  // namespace lwtest
