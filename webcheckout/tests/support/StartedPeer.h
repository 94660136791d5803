// A server started for a test: its output kept in a file, ready once it has written its ready
// file (JSON), stopped on destruction.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace checkouttest {

class StartedPeer {
 public:
  // Runs argv with `environment` added, appending "--ready-file <path>", and waits up to 20 s
  // for the ready file. Null, with the server's output on stderr, when it ends first or the
  // time runs out.
  static std::unique_ptr<StartedPeer> Start(
      const std::string& name, const std::vector<std::string>& argv,
      const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~StartedPeer();
  StartedPeer(const StartedPeer&) = delete;
  StartedPeer& operator=(const StartedPeer&) = delete;

  int Port(const std::string& key = "port") const;  // a number of the ready file, 0 if none
  std::string Output() const;
  pid_t Pid() const;
  void Stop();

 private:
  struct Impl;
  explicit StartedPeer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace checkouttest
