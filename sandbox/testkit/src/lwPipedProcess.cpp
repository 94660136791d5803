// posix_spawn with three pipes; the parent's end of standard input does not block, so a write
// that the child does not take yet gives way to reading its outputs.
#include "lwPipedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace lwtest {
namespace {

// Has no destructor: Spawn must close each end or hand it to a member. When pipe2 fails, both ends
// stay -1.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps the parent's ends out of the child. Otherwise the child would hold the
    // write end of its own input and never see it end.
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  bool Open() const { return read >= 0; }
};

// The -1 marks the descriptor as closed, so a second call cannot close a number that has since
// been given to another file.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// This process's environment with the extra variables added or put in place of their namesakes.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    // The "=" is part of the comparison, so an extra PATH replaces "PATH=/bin" but leaves
    // "PATH_INFO=x" alone.
    for (const auto& [name, value] : extra) replaced = replaced || text.starts_with(name + "=");
    if (!replaced) entries.push_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into texts, which must stay alive and unchanged while they are used. The
// closing null marks the end of the list for the spawn call.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PipedProcess::PipedProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
  if (argv.empty()) {
    err_ = "cannot start a program without a name";
    return;
  }
  // A child that closes its input early must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  Spawn(argv, environment);
}

void PipedProcess::Spawn(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  Pipe in, out, err;
  int spawned = errno;  // pipe2's error when a pipe is missing
  if (in.Open() && out.Open() && err.Open()) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so of these pipes only descriptors 0, 1
    // and 2 reach the program.
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(environment);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(env);
    // The error comes back as the result, not in errno. The name is looked up in PATH when it has
    // no slash.
    spawned = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
  }
  // The parent must let go of the child's ends: while it held a write end itself, reading the
  // outputs would never reach their end.
  CloseIfOpen(in.read);
  CloseIfOpen(out.write);
  CloseIfOpen(err.write);
  input_ = in.write;
  output_ = out.read;
  error_ = err.read;
  started_ = spawned == 0;
  if (!started_) {
    pid_ = -1;
    err_ = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    CloseInput();
    CloseIfOpen(output_);
    CloseIfOpen(error_);
    return;
  }
  fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
}

PipedProcess::~PipedProcess() {
  CloseInput();
  // A child that has already ended is only collected; one that still runs is killed, so no process
  // outlives the object.
  if (!Reap(false)) Kill();
  CloseIfOpen(output_);
  CloseIfOpen(error_);
}

bool PipedProcess::Write(const std::string& bytes, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const int left = MillisecondsLeft(deadline);
    if (input_ < 0 || left == 0) return false;
    // Transfer may return 0 after it only read output, so the loop goes on until all bytes are
    // taken, the time is up or the input is closed. On false, part of the bytes may already have
    // reached the program.
    written += Transfer(std::string_view(bytes).substr(written), left);
  }
  return true;
}

void PipedProcess::CloseInput() { CloseIfOpen(input_); }

bool PipedProcess::ReadUntil(const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // done gets the whole output collected so far, not just the newest bytes, so a text that arrives
  // in pieces is still found.
  while (!done(out_)) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || !OutputOpen()) return done(out_);
    Transfer({}, left);
  }
  return true;
}

int PipedProcess::Finish(std::chrono::milliseconds wait) {
  if (!started_) return -1;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The outputs are read to their end before the child is collected, because a child blocked on a
  // full pipe would never exit. The input stays open here, so a program that reads to its end
  // needs CloseInput first. A timeout returns -1 and leaves the child running.
  while (OutputOpen()) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return -1;
    Transfer({}, left);
  }
  while (!Reap(false)) {
    if (MillisecondsLeft(deadline) == 0) return -1;
    // poll without descriptors is just a sleep of 10 ms.
    poll(nullptr, 0, 10);
  }
  return status_;
}

void PipedProcess::Kill() {
  // pid_ is -1 when no child is left, and kill with -1 would signal every process this user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Reap(true);
}

std::size_t PipedProcess::Transfer(std::string_view unwritten, int timeoutMilliseconds) {
  // poll skips negative descriptors, so closed outputs drop out, and so does the input when there
  // is nothing to write; an idle input is ready nearly always and would end the wait at once.
  pollfd fds[3] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}, {unwritten.empty() ? -1 : input_, POLLOUT, 0}};
  if (poll(fds, 3, timeoutMilliseconds) <= 0) return 0;
  // Any event leads to a read, including a hang-up: the read then fetches what is left or finds
  // the end and closes the descriptor.
  if (fds[0].revents != 0) ReadInto(output_, out_);
  if (fds[1].revents != 0) ReadInto(error_, err_);
  if (fds[2].revents == 0) return 0;
  const ssize_t written = write(input_, unwritten.data(), unwritten.size());
  if (written > 0) return static_cast<std::size_t>(written);
  if (written < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  CloseInput();  // the program closed its end
  return 0;
}

void PipedProcess::ReadInto(int& fd, std::string& into) {
  char buffer[65536];
  // The outputs do block, so this is called only after poll reported an event. One block is read
  // per call; the rest waits for the next round.
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    CloseIfOpen(fd);
  }
}

// True means that no child is left to collect, also when none was started or it was collected
// before. Without wait, a child that still runs gives false.
bool PipedProcess::Reap(bool wait) {
  if (pid_ <= 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, wait ? 0 : WNOHANG) != pid_) return false;
  // A collected pid can be given to a new process, so it must not be signalled or waited for
  // again.
  pid_ = -1;
  endedBySignal_ = WIFSIGNALED(status);
  // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
  status_ = endedBySignal_ ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

}  // namespace lwtest
