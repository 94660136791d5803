// Starting lwhttpd for a test: its address line and ready file tell when and where it listens.
#include "lwHttpdProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lwPeerProcess.h"
#include "lwProgramRun.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace lwhttpdtest {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// dir_ is declared before path_, so the folder exists by the time its path is read here.
ScratchFolder::ScratchFolder() : path_(dir_.Path()) {
  fs::create_directories(path_ / "www");
  std::ofstream(path_ / "www/style.css") << "body { margin: 0 }";
  std::ofstream(path_ / "secret.txt") << "secret";
}

ScratchFolder::~ScratchFolder() = default;

fs::path ScratchFolder::Settings(const std::string& text, const std::string& name) const {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is handed out.
  std::ofstream(path_ / name) << text;
  return path_ / name;
}

HttpdProcess::HttpdProcess(const ScratchFolder& folder, const std::string& settings,
                           const std::vector<std::string>& extra, const std::string& name) {
  // Port 0 lets the kernel pick a free port, and the settings file takes the process's name, so
  // that servers "one" and "two" can share a folder without overwriting each other's settings.
  std::vector<std::string> argv = {lwtest::BuiltProgram("platform/httpd/lwhttpd"),
                                   "--root", (folder / "www").string(),
                                   "--listen", "127.0.0.1:0",
                                   "--plugin", LW_TEST_PLUGIN,
                                   "--settings", folder.Settings(settings, name + ".settings").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_ = lwtest::PeerProcess::Start(name, argv);
  if (!process_) {
    ADD_FAILURE() << "lwhttpd did not start (its output is above)";
    return;
  }
  port_ = process_->Port("port");
}

// Defined here, where PeerProcess is a complete type, as the unique_ptr needs to delete it; the
// header only declares it.
HttpdProcess::~HttpdProcess() = default;


bool HttpdProcess::Stop() {
  if (!process_) return false;
  process_->Signal(SIGTERM);
  return WaitFor([&] { return !process_->Running(); }, 10s);
}

void HttpdProcess::Signal(int signalNumber) {
  // With pid 0, kill would signal the test's own process group.
  if (Pid() > 0) ::kill(Pid(), signalNumber);
}

int HttpdProcess::Pid() const { return process_ ? process_->Port("pid") : 0; }

std::string HttpdProcess::OutputOnce(const std::string& text) {
  if (!process_) return {};
  // The result is ignored: after a time-out the caller still gets the output, to show in its
  // failed check.
  WaitFor([&] { return process_->Output().find(text) != std::string::npos; }, 10s);
  return process_->Output();
}

}  // namespace lwhttpdtest
