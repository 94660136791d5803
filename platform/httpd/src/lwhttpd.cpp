// lwhttpd: the web server program. It reads its command line, loads the plug-ins, serves until
// SIGINT or SIGTERM, then stops in order (running requests have the grace time to finish, then
// the rest are closed and plug-ins unload) and exits 0. A second signal ends it at once.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "lwHttpdCommandLine.h"
#include "lwReadyFile.h"
#include "lwWebServer.h"

namespace {

// After the grace time the connections are closed and the plug-ins unloaded; an entry point
// that still has not returned after this much more is not waited for.
constexpr auto kStragglerWait = std::chrono::seconds(2);
// A signal this soon after the first is the same stop asked twice (a supervisor that signals
// the process and its group both), not a second request.
constexpr auto kSameStop = std::chrono::milliseconds(1000);

int Fail(const std::string& message) {
  std::cerr << "lwhttpd: " << message << std::endl;
  return 1;
}

// A status line on standard output that never blocks for long: a reader that has stopped
// reading must not keep the server from stopping.
void Say(const std::string& line) {
  std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&out, 1, 1000) != 1 || (out.revents & POLLOUT) == 0) return;
    ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

// The stop signals are blocked in every thread (the others inherit the mask) and taken by
// sigwait on the main thread, so the stop runs as ordinary code, not in a signal handler.
sigset_t BlockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client or a log reader that goes away must not end the server.
  signal(SIGPIPE, SIG_IGN);
  return stopSignals;
}

// A stop signal, or 0 once the time has passed.
int WaitForStopSignal(const sigset_t& stopSignals, std::chrono::milliseconds limit) {
  timespec wait{static_cast<time_t>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000000};
  int received = sigtimedwait(&stopSignals, nullptr, &wait);
  return received > 0 ? received : 0;
}

}  // namespace

int main(int argc, char** argv) {
  lwHttpdCommandLine commandLine;
  std::string error;
  if (!commandLine.Parse(std::vector<std::string>(argv + 1, argv + argc), error)) {
    std::cerr << "lwhttpd: " << error << "\nTry 'lwhttpd --help'." << std::endl;
    return 2;
  }
  if (commandLine.help) {
    std::cout << lwHttpdUsage();
    return 0;
  }

  sigset_t stopSignals = BlockStopSignals();
  lwWebServer server(commandLine.server);
  for (const lwHttpdPlugin& plugin : commandLine.plugins) {
    if (!server.AddPlugin(plugin.file, plugin.settingsFile)) return Fail(server.ErrorMessage());
  }
  if (!server.Start()) return Fail(server.ErrorMessage());

  Say("lwhttpd serving " + server.Address());
  if (!commandLine.readyFile.empty() &&
      !lwWriteReadyFile(commandLine.readyFile, server.Port(), server.Host(), server.Address(), error)) {
    server.Stop();
    return Fail(error);
  }

  int signalNumber = 0;
  while (signalNumber == 0) signalNumber = WaitForStopSignal(stopSignals, std::chrono::hours(1));
  Say("lwhttpd stopping on signal " + std::to_string(signalNumber));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server.Stop();
    stopped = true;
  });
  auto firstSignal = std::chrono::steady_clock::now();
  auto giveUp = firstSignal + commandLine.server.stopGrace + kStragglerWait;
  while (!stopped) {
    int again = WaitForStopSignal(stopSignals, std::chrono::milliseconds(20));
    if (again != 0 && std::chrono::steady_clock::now() - firstSignal > kSameStop) {
      Say("lwhttpd ending at once on a second signal " + std::to_string(again));
      _exit(1);
    }
    if (std::chrono::steady_clock::now() > giveUp) {
      Say("lwhttpd stopped; an entry point still running was not waited for");
      _exit(0);
    }
  }
  stopper.join();
  Say("lwhttpd stopped");
  return 0;
}
