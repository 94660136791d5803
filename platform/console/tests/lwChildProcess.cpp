/*
 * Starts a program with its three standard streams on pipes and collects what it prints. The
 * constructor forks and keeps the parent's pipe ends; ReadSome is the one place that reads,
 * appending to out_ and err_ and setting an end to -1 once it is finished. ReadUntil and Finish
 * call it in a loop against a steady-clock deadline. A program that waits for end of input needs
 * CloseInput before Finish, or Finish runs to its deadline.
 */
#include "lwChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

lwChildProcess::lwChildProcess(const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the new program; if it held the write end of its
  // own input, CloseInput would never give it end of file. The dup2 copies do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
}

lwChildProcess::~lwChildProcess() {
  CloseInput();
  // A result of 0 means still running: kill it and collect it, so that no zombie is left.
  if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
  if (error_ >= 0) ::close(error_);
}

void lwChildProcess::Write(const std::string& bytes) {
  std::size_t done = 0;
  while (input_ >= 0 && done < bytes.size()) {
    const ssize_t written = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

void lwChildProcess::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

bool lwChildProcess::ReadSome(int timeoutMilliseconds) {
  pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
  if (output_ < 0 && error_ < 0) return false;
  if (::poll(fds, 2, timeoutMilliseconds) <= 0) return true;
  int* ends[2] = {&output_, &error_};
  std::string* into[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    // A hang-up is read too: remaining bytes come first, then the 0 that closes this end.
    if (*ends[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t got = ::read(*ends[i], buffer, sizeof buffer);
    if (got > 0) {
      into[i]->append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(*ends[i]);
      *ends[i] = -1;
    }
  }
  return true;
}

bool lwChildProcess::ReadUntil(const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done(out_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return done(out_);
  }
  return true;
}

int lwChildProcess::Finish(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    if (!ReadSome(static_cast<int>(left.count()))) break;
  }
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The destructor must not wait for or kill a process id that is already collected.
      pid_ = -1;
      // A signal shows as a shell would show it: SIGTERM, 15, gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    ::poll(nullptr, 0, 10);
  }
}

std::string lwRunForOutput(const std::vector<std::string>& argv, int* status) {
  lwChildProcess child(argv);
  child.CloseInput();
  const int exitStatus = child.Started() ? child.Finish() : -1;
  if (status != nullptr) *status = exitStatus;
  return child.Out();
}
