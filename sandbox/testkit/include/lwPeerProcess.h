// A local stand-in server run as a child process for one test: the sandbox site, nginx, and
// every later python or system server the tests need.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lwtest {

struct PeerOptions {
  // How long the server may take to write its ready file.
  std::chrono::milliseconds ready_wait{20000};
  // For a server that cannot write a ready file (a system daemon such as nginx): the ports it
  // was told to listen on, by name. The ready file is then written for it, {"name": port, ...},
  // once every one of them accepts connections, and argv gets no --ready-file.
  std::vector<std::pair<std::string, int>> ready_ports;
};

// Start() runs argv (argv[0] a full path; no shell) with `--ready-file <path>` appended, in a
// process group of its own, stdin from /dev/null and stdout and stderr in a file. It waits until
// the server has written a JSON object to the ready file (write FILE.tmp, then rename it to
// FILE, once every socket listens), e.g. {"port": 12345, "tls_port": 12346}. It returns nullptr,
// with the server's output on stderr, when the server ends first or the wait runs out.
// The server runs under sandbox/guard.py, which ends it when the test process ends, however it
// ends, and also when the thread that started it ends: start it from a thread that outlives it
// (the test's own, or SetUpTestSuite).
class PeerProcess {
 public:
  static std::unique_ptr<PeerProcess> Start(std::string name, std::vector<std::string> argv,
                                            PeerOptions options = {});
  ~PeerProcess();  // Stop()
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // A number of the ready file (-1 when it has none of that key).
  int Port(const std::string& key) const;
  // A value of the ready file as text (numbers as digits; empty when it has none).
  std::string Value(const std::string& key) const;
  // The leader of the server's process group (the guard that runs the server).
  pid_t Pid() const;
  // Sends the signal to the server's process group.
  void Signal(int signal_number);
  // True while the server runs.
  bool Running();
  // Everything the server wrote to stdout and stderr so far.
  std::string Output() const;
  // A directory of the server's own for its files (removed with it); the ready file is in it.
  std::string Dir() const;
  // SIGTERM (and SIGCONT, should a test have stopped it) to the process group, then the wait for
  // its end, as long as it takes up to 5 s, then SIGKILL.
  void Stop();

 private:
  struct Impl;
  explicit PeerProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lwtest
