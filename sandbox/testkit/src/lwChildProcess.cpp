#include "lwChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

namespace lwtest {
namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

// Runs in the forked child: only async-signal-safe calls until execv.
// output_fd is the opened output file, or -1 to keep the test's.
[[noreturn]] void ExecChild(pid_t parent, char* const* argv, int output_fd, bool own_group) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);  // the parent died before prctl took effect
  if (own_group) setpgid(0, 0);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGCHLD}) {
    sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) dup2(null_fd, 0);
  if (output_fd >= 0) {
    dup2(output_fd, 1);
    dup2(output_fd, 2);
  }
  close_range(3, ~0U, 0);  // listening sockets of the test stay the test's
  execv(argv[0], argv);
  _exit(127);
}

}  // namespace

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || pid_ > 0) return false;
  if (access(argv[0].c_str(), X_OK) != 0) {
    std::cerr << "lwtest: cannot run " << argv[0] << ": " << std::strerror(errno) << "\n";
    return false;
  }
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  int output_fd = -1;
  if (!options.output_file.empty()) {
    output_fd = open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output_fd < 0) {
      std::cerr << "lwtest: cannot write " << options.output_file << ": " << std::strerror(errno)
                << "\n";
      return false;
    }
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    std::cerr << "lwtest: fork failed: " << std::strerror(errno) << "\n";
    if (output_fd >= 0) close(output_fd);
    return false;
  }
  if (pid == 0) ExecChild(parent, pointers.data(), output_fd, options.own_group);
  if (output_fd >= 0) close(output_fd);
  // Also here, so that a signal sent right after Spawn() returns reaches the whole group.
  if (options.own_group) setpgid(pid, pid);
  group_ = options.own_group ? pid : -1;
  pid_ = pid;
  status_.reset();
  return true;
}

bool ChildProcess::Reap(int options) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t result = waitpid(pid_, &status, options);
  if (result == 0) return false;
  if (result == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_ = -1;  // reaped, or not our child any more (ECHILD)
  return true;
}

bool ChildProcess::Running() { return !Reap(WNOHANG); }

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  // A process descriptor becomes readable when the process ends: the wait ends with it, not
  // at the next poll round (a kernel without pidfd_open gets the rounds).
  const int ended = pid_ > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)) : -1;
  while (Running()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (ended >= 0) close(ended);
      return std::nullopt;
    }
    if (ended >= 0) {
      pollfd watch{ended, POLLIN, 0};
      poll(&watch, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, kPollInterval));
    }
  }
  if (ended >= 0) close(ended);
  return status_;
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0) kill(group_ > 0 ? -group_ : pid_, signal_number);
}

void ChildProcess::Stop() {
  if (Running()) {
    Signal(SIGTERM);
    // A peer a test stopped (SIGSTOP) and did not resume takes its SIGTERM only once it runs
    // again: without this it would sit out the whole wait and be killed.
    Signal(SIGCONT);
    if (!Wait(kStopWait)) {
      std::cerr << "lwtest: process " << pid_ << " ignored SIGTERM; killing it\n";
      Signal(SIGKILL);
      Reap(0);
    }
  }
  // The leader is gone; whatever it started in its group goes with it.
  if (group_ > 0) kill(-group_, SIGKILL);
  group_ = -1;
}

}  // namespace lwtest
