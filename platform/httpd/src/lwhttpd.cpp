// lwhttpd: the web server program. It reads its command line, loads the plug-ins, serves until
// SIGINT or SIGTERM, then stops in order (running requests finish, plug-ins unload) and exits 0.
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "lwHttpdCommandLine.h"
#include "lwReadyFile.h"
#include "lwWebServer.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "lwhttpd: " << message << std::endl;
  return 1;
}

// The stop signals are blocked in every thread (the workers inherit the mask) and taken by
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

int WaitForStopSignal(const sigset_t& stopSignals) {
  int received = 0;
  sigwait(&stopSignals, &received);
  return received;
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

  std::cout << "lwhttpd serving " << server.Address() << std::endl;
  if (!commandLine.readyFile.empty() &&
      !lwWriteReadyFile(commandLine.readyFile, server.Port(), server.Host(), server.Address(), error)) {
    server.Stop();
    return Fail(error);
  }

  int signalNumber = WaitForStopSignal(stopSignals);
  std::cout << "lwhttpd stopping on signal " << signalNumber << std::endl;
  server.Stop();
  std::cout << "lwhttpd stopped" << std::endl;
  return 0;
}
