// Starting lwhttpd for a test: its address line and ready file tell when and where it listens.
#include "lwHttpdProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "lwPipedProcess.h"
#include "lwProgramRun.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace lwhttpdtest {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (fs::temp_directory_path() / "lwHttpdTestXXXXXX").string();
  path_ = mkdtemp(pattern.data());
  fs::create_directories(path_ / "www");
  std::ofstream(path_ / "www/style.css") << "body { margin: 0 }";
  std::ofstream(path_ / "secret.txt") << "secret";
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path ScratchFolder::Settings(const std::string& text, const std::string& name) const {
  std::ofstream(path_ / name) << text;
  return path_ / name;
}

HttpdProcess::HttpdProcess(const ScratchFolder& folder, const std::string& settings,
                           const std::vector<std::string>& extra, const std::string& name) {
  fs::path readyFile = folder / (name + ".ready.json");
  std::vector<std::string> argv = {lwtest::BuiltProgram("platform/httpd/lwhttpd"),
                                   "--root", (folder / "www").string(),
                                   "--listen", "127.0.0.1:0",
                                   "--plugin", LW_TEST_PLUGIN,
                                   "--settings", folder.Settings(settings, name + ".settings").string(),
                                   "--ready-file", readyFile.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_ = std::make_unique<lwtest::PipedProcess>(argv);
  // The address line comes first and the ready file right after it; an early exit closes the
  // output, which ends the wait too.
  bool serving = process_->ReadUntil(
      [](const std::string& out) {
        std::size_t line = out.find("lwhttpd serving ");
        return line != std::string::npos && out.find('\n', line) != std::string::npos;
      },
      20s);
  if (!serving || !WaitFor([&] { return fs::exists(readyFile); }, 10s)) {
    process_->Finish(5s);
    ADD_FAILURE() << "lwhttpd did not start:\n" << process_->Out() << process_->Err();
    return;
  }
  std::string json = ReadText(readyFile);
  std::smatch match;
  if (std::regex_search(json, match, std::regex("\"port\": (\\d+)"))) port_ = std::stoi(match[1]);
  if (std::regex_search(json, match, std::regex("\"pid\": (\\d+)"))) pid_ = std::stoi(match[1]);
}

HttpdProcess::~HttpdProcess() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

int HttpdProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = process_->Finish(10s);
  pid_ = -1;
  return status;
}

std::string HttpdProcess::OutputOnce(const std::string& text) {
  process_->ReadUntil([&](const std::string& out) { return out.find(text) != std::string::npos; }, 10s);
  return process_->Out();
}

}  // namespace lwhttpdtest
