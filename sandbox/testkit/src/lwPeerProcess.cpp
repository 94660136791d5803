/*
 * Starts a server under a Python guard script and waits until it is ready. Start builds the
 * guard's command line, spawns it and looks every 10 ms for a JSON object in the ready file, until
 * that appears, the process ends or the deadline passes. The parsed object is kept and answers
 * Port and Value, while signals and stopping go to the child process. The ready file and the
 * server's output lie in a temporary folder that lives as long as the object.
 */
#include "lwPeerProcess.h"

#include <unistd.h>

#include <boost/json.hpp>
#include <iostream>
#include <thread>

#include "lwChildProcess.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace lwtest {
namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

// Strings come without their quotes and whole numbers as digits; anything else comes as JSON text,
// such as "true" or "[1,2]".
std::string ValueText(const boost::json::value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_int64()) return std::to_string(value.get_int64());
  if (value.is_uint64()) return std::to_string(value.get_uint64());
  return boost::json::serialize(value);
}

}  // namespace

struct PeerProcess::Impl {
  std::string name;
  TempDir dir{"peer-"};
  ChildProcess process;
  boost::json::object ready;

  std::string ReadyFile() const { return dir.File("ready.json"); }
  std::string OutputFile() const { return dir.File("output.txt"); }
  // The ready file's object once the server has written a whole one.
  bool ReadReady();
  void Fail(const std::string& why) const {
    std::cerr << "lwtest: " << name << " " << why << "; its output:\n"
              << ReadFile(OutputFile()) << "\n";
  }
};

bool PeerProcess::Impl::ReadReady() {
  std::string text = ReadFile(ReadyFile());
  if (text.empty()) return false;
  boost::system::error_code error;
  // The server may still be writing. Half a file does not parse, and with an error code parse
  // reports that instead of throwing, so Start simply looks again 10 ms later.
  boost::json::value value = boost::json::parse(text, error);
  if (error || !value.is_object()) return false;
  ready = std::move(value.get_object());
  return true;
}

PeerProcess::PeerProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Often runs after an explicit Stop, as in the destructors of the h2o and nginx servers, so
// stopping has to bear a second call.
PeerProcess::~PeerProcess() { Stop(); }

std::unique_ptr<PeerProcess> PeerProcess::Start(std::string name, std::vector<std::string> argv,
                                                PeerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->name = std::move(name);
  if (impl->dir.Path().empty() || argv.empty()) {
    std::cerr << "lwtest: " << impl->name << ": nothing to start\n";
    return nullptr;
  }
  // For h2o on port 8443 the result is: python guard.py --watch-pid 1234 --port https=8443 --
  // /usr/bin/h2o -c h2o.conf --ready-file ready.json, with full paths. The "--" parts the guard's
  // options from the server's command.
  std::vector<std::string> guarded = {PythonPath(), SourceDir() + "/sandbox/guard.py",
                                      "--watch-pid", std::to_string(getpid())};
  for (const auto& [key, port] : options.ready_ports) {
    guarded.insert(guarded.end(), {"--port", key + "=" + std::to_string(port)});
  }
  guarded.push_back("--");
  guarded.insert(guarded.end(), argv.begin(), argv.end());
  // The server's own --ready-file, or the guard's when it writes the file for the server.
  guarded.insert(guarded.end(), {"--ready-file", impl->ReadyFile()});
  if (!impl->process.Spawn(guarded, {.output_file = impl->OutputFile(), .own_group = true})) {
    return nullptr;
  }
  auto deadline = std::chrono::steady_clock::now() + options.ready_wait;
  for (;;) {
    // Looked at before the process and the clock, so a ready file that is already there counts
    // even when the time is just up.
    if (impl->ReadReady()) return std::unique_ptr<PeerProcess>(new PeerProcess(std::move(impl)));
    if (!impl->process.Running()) {
      // The process has ended, so a wait of 0 is enough to fetch its status; -1 stands for a
      // status that could not be had.
      std::optional<int> status = impl->process.Wait(std::chrono::milliseconds(0));
      impl->Fail("ended before it was ready (status " + std::to_string(status.value_or(-1)) + ")");
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Stopped before the report, so the printed output includes what the server wrote while
      // ending.
      impl->process.Stop();
      impl->Fail("was not ready within " + std::to_string(options.ready_wait.count()) + " ms");
      return nullptr;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

int PeerProcess::Port(const std::string& key) const {
  const boost::json::value* value = impl_->ready.if_contains(key);
  // A missing key gives -1, and so does a port written as a string: "8080" in quotes is found by
  // Value but not here.
  if (value == nullptr || !value->is_int64()) return -1;
  return static_cast<int>(value->get_int64());
}

std::string PeerProcess::Value(const std::string& key) const {
  const boost::json::value* value = impl_->ready.if_contains(key);
  return value == nullptr ? std::string() : ValueText(*value);
}

pid_t PeerProcess::Pid() const { return impl_->process.Pid(); }
void PeerProcess::Signal(int signal_number) { impl_->process.Signal(signal_number); }
bool PeerProcess::Running() { return impl_->process.Running(); }
std::string PeerProcess::Output() const { return ReadFile(impl_->OutputFile()); }
std::string PeerProcess::Dir() const { return impl_->dir.Path(); }
void PeerProcess::Stop() { impl_->process.Stop(); }

}  // namespace lwtest
