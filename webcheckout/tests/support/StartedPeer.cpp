// A server started for a test (see StartedPeer.h), on the test kit's child process.
#include "StartedPeer.h"

#include <boost/json.hpp>
#include <chrono>
#include <iostream>
#include <thread>

#include "lwChildProcess.h"
#include "lwTempDir.h"
#include "lwTestKitPaths.h"

namespace checkouttest {

// Starts a server as a child process and learns from a JSON file that it is ready. Start launches
// it through a shell that redirects its output, then polls until the ready file holds a complete
// object, which Port reads later. The directory stays with the process because Output reads from
// it, and the destructor stops the server before the directory goes.
struct StartedPeer::Impl {
  explicit Impl(const std::string& name) : dir(name + "-") {}
  lwtest::TempDir dir;
  lwtest::ChildProcess process;
  boost::json::object ready;
};

StartedPeer::StartedPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StartedPeer::~StartedPeer() { Stop(); }

std::unique_ptr<StartedPeer> StartedPeer::Start(
    const std::string& name, const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  auto impl = std::make_unique<Impl>(name);
  if (impl->dir.Path().empty()) return nullptr;
  const std::string readyFile = impl->dir.File("ready.json");
  const std::string outputFile = impl->dir.File("output.txt");
  // The shell only sends the output to a file, then becomes the server itself.
  std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", outputFile,
                                      "/usr/bin/env"};
  // The output file is the shell's $0 and everything after it is "$@". The variables must precede
  // argv, since env takes the first word without "=" as the program. Both the shell and env
  // replace themselves, so Pid is the server's own.
  for (const auto& [key, value] : environment) command.push_back(key + "=" + value);
  command.insert(command.end(), argv.begin(), argv.end());
  command.push_back("--ready-file");
  command.push_back(readyFile);
  if (!impl->process.Spawn(command)) return nullptr;

  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    const std::string text = lwtest::ReadFile(readyFile);
    if (!text.empty()) {
      boost::system::error_code ec;
      auto value = boost::json::parse(text, ec);
      // A file caught half written fails to parse and is read again in the next round.
      if (!ec && value.is_object()) {
        impl->ready = value.as_object();
        break;
      }
    }
    // Checked after the file, so a server that wrote it and then ended still counts as started.
    if (!impl->process.Running() || std::chrono::steady_clock::now() > deadline) {
      impl->process.Stop();
      // Printed before returning, because the directory object goes away with impl.
      std::cerr << name << " did not start:\n" << lwtest::ReadFile(outputFile) << "\n";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unique_ptr<StartedPeer>(new StartedPeer(std::move(impl)));
}

int StartedPeer::Port(const std::string& key) const {
  const auto* value = impl_->ready.if_contains(key);
  // Only an integer counts: a port given as "8080" in quotes or as 8080.0 yields 0.
  return value && value->is_int64() ? static_cast<int>(value->as_int64()) : 0;
}
std::string StartedPeer::Output() const { return lwtest::ReadFile(impl_->dir.File("output.txt")); }
pid_t StartedPeer::Pid() const { return impl_->process.Pid(); }
void StartedPeer::Stop() { impl_->process.Stop(); }

}  // namespace checkouttest
