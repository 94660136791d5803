/*
 * Runs a real tinyproxy on a loopback port for the life of the object. Start picks a free port,
 * writes a configuration into a temporary directory and launches the program, trying again with a
 * newly picked port if it does not come up. Configuration, log and pid file share that directory,
 * and Log reads the log afresh on each call.
 */
#include "lwTinyproxy.h"

#include <iostream>

#include "lwPeerProcess.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace lwtest {
namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
constexpr int kStartAttempts = 3;

std::string Config(const TempDir& dir, int port, const Tinyproxy::Options& options) {
  std::string config = "Port " + std::to_string(port) + "\n"
                       "Listen 127.0.0.1\n"
                       "Timeout 30\n"
                       "MaxClients 32\n"
                       "Allow 127.0.0.1\n"
                       "LogLevel Info\n"
                       "LogFile \"" + dir.File("tinyproxy.log") + "\"\n"
                       "PidFile \"" + dir.File("tinyproxy.pid") + "\"\n";
  // Without a user no BasicAuth line is written, and the proxy asks for no login.
  if (!options.user.empty()) config += "BasicAuth " + options.user + " " + options.password + "\n";
  return config;
}

}  // namespace

struct Tinyproxy::Impl {
  TempDir dir{"tinyproxy-"};
  std::unique_ptr<PeerProcess> process;
  int port = 0;
};

Tinyproxy::Tinyproxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tinyproxy::~Tinyproxy() { impl_->process->Stop(); }

std::unique_ptr<Tinyproxy> Tinyproxy::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  // FreePort does not hold the port it finds, so another process may take it before tinyproxy
  // binds; hence the new pick on each attempt.
  for (int attempt = 0; attempt < kStartAttempts && !impl->dir.Path().empty(); ++attempt) {
    impl->port = FreePort();
    const std::string config = impl->dir.File("tinyproxy.conf");
    // Only a failed start is retried; having no port or an unwritable configuration ends the loop.
    if (impl->port == 0 || !WriteFile(config, Config(impl->dir, impl->port, options))) break;
    // -d: in the foreground, so that the peer process owns it.
    impl->process = PeerProcess::Start("tinyproxy", {kTinyproxy, "-d", "-c", config},
                                       {.ready_ports = {{"port", impl->port}}});
    if (impl->process) return std::unique_ptr<Tinyproxy>(new Tinyproxy(std::move(impl)));
  }
  std::cerr << "lwtest: tinyproxy did not start; its log says:\n"
            << ReadFile(impl->dir.File("tinyproxy.log")) << "\n";
  return nullptr;
}

int Tinyproxy::Port() const { return impl_->port; }
std::string Tinyproxy::Address() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string Tinyproxy::Log() const { return ReadFile(impl_->dir.File("tinyproxy.log")); }

}  // namespace lwtest
