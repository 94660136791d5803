/*
 * Holds the found terminal modes and the leaving bytes in static storage, so a signal handler can
 * use them without allocating. SaveModes has to succeed before Arm has an effect; after that,
 * whichever of Disarm and Now comes first clears the flag and the other does nothing.
 */
#include "lwTerminalRestore.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kMaxLeaveSequence = 256;

std::atomic<bool> armed{false};
bool modesSaved = false;
int modesFd = -1;
termios savedModes;
char leaveSequence[kMaxLeaveSequence];
std::size_t leaveLength = 0;

void OnSignal(int signalNumber) {
  lwTerminalRestore::Now();
  // With the default action back in place, the raised signal ends the process with the status its
  // parent expects, instead of entering this handler again.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

namespace lwTerminalRestore {

void SaveModes(int fd) {
  modesFd = fd;
  modesSaved = ::tcgetattr(fd, &savedModes) == 0;
}

void Arm(std::string_view sequence) {
  if (!modesSaved) return;
  leaveLength = std::min(sequence.size(), kMaxLeaveSequence);
  std::memcpy(leaveSequence, sequence.data(), leaveLength);
  // Set last, so a signal during the copy finds the restore still unarmed.
  armed = true;
}

void Disarm() { armed = false; }

void Now() {
  // The exchange lets one caller through: the exit handler does nothing after Shutdown has
  // restored.
  if (!armed.exchange(false)) return;
  ::tcsetattr(modesFd, TCSANOW, &savedModes);
  std::size_t done = 0;
  while (done < leaveLength) {
    const ssize_t written = ::write(STDOUT_FILENO, leaveSequence + done, leaveLength - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
}

void InstallHandlers() {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    // A signal the program was started with ignored (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
  }
  std::atexit(Now);
}

}  // namespace lwTerminalRestore
