// lwhttpd with the test plug-in as a child of a test, in a scratch folder of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lwTempDir.h"
#include "lwWaitFor.h"

namespace lwtest {
class PeerProcess;
}

namespace lwhttpdtest {

using lwtest::WaitFor;  // polls a condition within a deadline
std::string ReadText(const std::filesystem::path& file);

// A temporary folder with a root ("www" holding style.css) and a file beside the root
// ("secret.txt"); removed at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes `text` to a settings file of the folder and gives its path.
  std::filesystem::path Settings(const std::string& text, const std::string& name = "test.settings") const;

 private:
  lwtest::TempDir dir_{"lwhttpd-test-"};
  std::filesystem::path path_;
};

// lwhttpd --root <folder>/www --listen 127.0.0.1:0 --plugin <test plug-in> --settings <text>
// plus `extra`, run by the test kit's PeerProcess; Port() is 0 (and the test has failed with the
// server's output) when it did not come up. Stopped at the end.
class HttpdProcess {
 public:
  HttpdProcess(const ScratchFolder& folder, const std::string& settings,
               const std::vector<std::string>& extra = {}, const std::string& name = "httpd");
  ~HttpdProcess();

  int Port() const { return port_; }
  // Of lwhttpd itself (from its ready file), not of the guard that runs it; 0 when it did not start.
  int Pid() const;
  // SIGTERM; true once the program has ended (within 10 s).
  bool Stop();
  // Sends a signal to lwhttpd itself (not to the guard that runs it).
  void Signal(int signalNumber);
  // Everything it printed so far, once `text` has appeared (or 10 s have passed).
  std::string OutputOnce(const std::string& text);

 private:
  std::unique_ptr<lwtest::PeerProcess> process_;
  int port_ = 0;
};

}  // namespace lwhttpdtest
