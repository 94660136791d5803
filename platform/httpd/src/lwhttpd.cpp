// lwhttpd: the web server program. It reads its command line, loads the plug-ins, serves until
// SIGINT or SIGTERM, then stops in order (running requests have the grace time to finish, then
// the rest are closed; once the last entry point has returned the plug-ins unload) and exits 0.
// A second signal ends it at once, without the unload. SIGHUP reloads the TLS certificate,
// SIGUSR1 reopens the access-log file; under systemd it reports its state and serves the socket
// passed to it.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "lwHttpdCommandLine.h"
#include "lwReadyFile.h"
#include "lwSystemd.h"
#include "lwWebServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// After the grace time the connections are closed; an entry point that still has not returned
// this much later is said to be waited for.
constexpr auto kStragglerWait = std::chrono::seconds(2);
// The longest wait of a status line for a reader of standard output.
constexpr auto kSayWait = std::chrono::milliseconds(1000);
// A signal this soon after the first is the same stop asked twice (a supervisor that signals
// the process and its group both), not a second request.
constexpr auto kSameStop = std::chrono::milliseconds(1000);

int Fail(const std::string& message) {
  std::cerr << "lwhttpd: " << message << std::endl;
  return 1;
}

// A status line on standard output that waits for its reader until `waitUntil` at most (and
// never longer than kSayWait): a reader that has stopped reading must not keep the server from
// stopping within its grace time.
void Say(const std::string& line, Clock::time_point waitUntil = Clock::now() + kSayWait) {
  std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waitUntil - Clock::now());
    const int timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kSayWait.count()));
    if (poll(&out, 1, timeout) != 1 || (out.revents & POLLOUT) == 0) return;
    ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

bool IsStopSignal(int signalNumber) { return signalNumber == SIGINT || signalNumber == SIGTERM; }

// The signals lwhttpd acts on are blocked in every thread (the others inherit the mask) and
// taken by sigwait on the main thread, so they are handled as ordinary code, not in a signal
// handler.
sigset_t BlockHandledSignals() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&handled, signalNumber);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  // A client or a log reader that goes away must not end the server.
  signal(SIGPIPE, SIG_IGN);
  return handled;
}

// A handled signal, or 0 once the time has passed.
int WaitForSignal(const sigset_t& handled, std::chrono::milliseconds limit) {
  timespec wait{static_cast<time_t>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000000};
  int received = sigtimedwait(&handled, nullptr, &wait);
  return received > 0 ? received : 0;
}

// SIGHUP: the certificate again, as after a renewal; systemd's reload waits for READY=1.
void ReloadCertificate(lwWebServer& server) {
  lwNotifySystemd("RELOADING=1");
  if (server.ReloadTls()) {
    Say("lwhttpd reloaded the TLS certificate and key");
  } else {
    std::cerr << "lwhttpd: certificate reload refused: " << server.ErrorMessage() << std::endl;
  }
  lwNotifySystemd("READY=1\nSTATUS=serving " + server.Address());
}

// SIGUSR1: logrotate has moved the access log away.
void ReopenAccessLog(lwWebServer& server) {
  if (!server.ReopenAccessLog()) std::cerr << "lwhttpd: " << server.ErrorMessage() << std::endl;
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

  sigset_t handled = BlockHandledSignals();
  commandLine.server.listenDescriptor = lwTakeActivatedSocket();
  lwWebServer server(commandLine.server);
  for (const lwHttpdPlugin& plugin : commandLine.plugins) {
    if (!server.AddPlugin(plugin.file, plugin.settingsFile)) return Fail(server.ErrorMessage());
  }
  if (!server.Start()) return Fail(server.ErrorMessage());

  Say("lwhttpd serving " + server.Address());
  if (server.MetricsPort() != 0) Say("lwhttpd metrics on port " + std::to_string(server.MetricsPort()));
  if (!commandLine.readyFile.empty() &&
      !lwWriteReadyFile(commandLine.readyFile, server.Port(), server.Host(), server.Address(), server.MetricsPort(),
                        error)) {
    server.Stop();
    return Fail(error);
  }
  lwNotifySystemd("READY=1\nSTATUS=serving " + server.Address());

  int signalNumber = 0;
  while (!IsStopSignal(signalNumber)) {
    signalNumber = WaitForSignal(handled, std::chrono::hours(1));
    if (signalNumber == SIGHUP) ReloadCertificate(server);
    if (signalNumber == SIGUSR1) ReopenAccessLog(server);
  }
  const auto firstSignal = Clock::now();
  // With nothing running, the stop takes no longer than its grace, a stalled reader of
  // standard output included.
  const auto graceEnd = firstSignal + commandLine.server.stopGrace;
  Say("lwhttpd stopping on signal " + std::to_string(signalNumber), graceEnd);
  lwNotifySystemd("STOPPING=1\nSTATUS=stopping: finishing the running requests");

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server.Stop();
    stopped = true;
  });
  bool toldOfStraggler = false;
  while (!stopped) {
    int again = WaitForSignal(handled, std::chrono::milliseconds(20));
    if (again == SIGUSR1) ReopenAccessLog(server);
    if (IsStopSignal(again) && Clock::now() - firstSignal > kSameStop) {
      Say("lwhttpd ending at once on a second signal " + std::to_string(again) +
              ", without waiting for the stop (the plug-ins may not have unloaded)",
          Clock::now());
      _exit(1);
    }
    if (!toldOfStraggler && Clock::now() > graceEnd + kStragglerWait) {
      // The unload must not run under a call of the plug-in, so the stop goes on waiting.
      Say("lwhttpd waiting for an entry point still running; the plug-ins unload once it has "
          "returned (a second signal ends lwhttpd without that)",
          Clock::now());
      toldOfStraggler = true;
    }
  }
  stopper.join();
  Say("lwhttpd stopped", std::max(graceEnd, Clock::now()));
  return 0;
}
