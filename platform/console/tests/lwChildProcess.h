// A child program with pipes on its standard input, output and error, for tests that run the
// console probe or tmux. Every read waits with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class lwChildProcess {
 public:
  static constexpr std::chrono::seconds kDefaultWait{10};

  explicit lwChildProcess(const std::vector<std::string>& argv);
  ~lwChildProcess();

  bool Started() const { return pid_ > 0; }
  void Write(const std::string& bytes);
  void CloseInput();
  // Reads standard output and error until done(out) holds or the wait is over.
  bool ReadUntil(const std::function<bool(const std::string& out)>& done,
                 std::chrono::milliseconds wait = kDefaultWait);
  // Reads to the end of both pipes and waits for the exit; -1 when the wait ran out.
  int Finish(std::chrono::milliseconds wait = kDefaultWait);

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  // One round of reading; false when both pipes are at their end.
  bool ReadSome(int timeoutMilliseconds);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string out_;
  std::string err_;
};

// Runs a program to its end and returns its standard output ("" when it failed to run).
std::string lwRunForOutput(const std::vector<std::string>& argv, int* status = nullptr);
