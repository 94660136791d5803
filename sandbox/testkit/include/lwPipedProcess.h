// A child program with pipes on its standard input, output and error, driven step by step:
// write to it, read what it prints so far, close its input, wait for its end. Every wait has a
// deadline, and writing keeps reading both outputs, so a child that prints a lot never blocks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lwtest {

class PipedProcess {
 public:
  static constexpr std::chrono::seconds kDefaultWait{10};

  // Starts argv[0] (searched on PATH when it has no slash; no shell) with the extra
  // environment variables. When it cannot start, Started() is false and Err() says why.
  explicit PipedProcess(const std::vector<std::string>& argv,
                        const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~PipedProcess();  // kills the program if it still runs

  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  bool Started() const { return started_; }

  // Writes all of bytes to standard input, reading both outputs meanwhile; false when the
  // wait ran out or the program closed its input first.
  bool Write(const std::string& bytes, std::chrono::milliseconds wait = kDefaultWait);
  void CloseInput();

  // Reads standard output and error until done(out) holds or the wait is over.
  bool ReadUntil(const std::function<bool(const std::string& out)>& done,
                 std::chrono::milliseconds wait = kDefaultWait);

  // Reads to the end of both pipes and waits for the exit. Gives the exit code, 128 + the
  // signal number when a signal ended it (as a shell reports it), or -1 when the wait ran out.
  int Finish(std::chrono::milliseconds wait = kDefaultWait);
  bool EndedBySignal() const { return endedBySignal_; }  // after Finish gave a status

  void Kill();  // SIGKILL, then waits for the end

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  void Spawn(const std::vector<std::string>& argv,
             const std::vector<std::pair<std::string, std::string>>& environment);
  // One round of waiting: appends what the output pipes hold and writes what the input pipe
  // takes of unwritten. Gives the number of input bytes written.
  std::size_t Transfer(std::string_view unwritten, int timeoutMilliseconds);
  void ReadInto(int& fd, std::string& into);
  bool OutputOpen() const { return output_ >= 0 || error_ >= 0; }
  bool Reap(bool wait);  // true once the program's end is collected

  bool started_ = false;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  int status_ = -1;
  bool endedBySignal_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace lwtest
