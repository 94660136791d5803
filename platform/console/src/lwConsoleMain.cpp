// The console program's start: picks the back end, runs the program's MAIN on the main thread
// and restores the terminal on every way out. lwconsole_main's main() calls it.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "lwConsole.h"
#include "lwConsoleModel.h"
#include "lwFileWrite.h"
#include "lwPipedBackend.h"
#include "lwTerminalBackend.h"
#include "lwTerminalRestore.h"

namespace {

// Standard output alone decides: a terminal there gets the terminal console, whose keys come
// from the terminal even when standard input is redirected.
std::shared_ptr<lwConsoleBackend> ChooseBackend() {
  if (::isatty(STDOUT_FILENO)) {
    if (auto terminal = lwTerminalBackend::Start()) return terminal;
  }
  return std::make_shared<lwPipedBackend>();
}

void ResizeAppWindowToTerminal(bool terminal) {
  if (!terminal) return;
  lwConsoleModel& model = lwConsoleModel::Get();
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  std::lock_guard lock(model.mutex);
  model.app->grid.Resize(size.ws_row, size.ws_col);
}

// Other threads may still run (a receive thread is never joined): static destructors could race
// them, so the process ends without running them.
[[noreturn]] void Finish(int status) {
  std::fflush(nullptr);
  lwConsoleModel::Get().Backend()->Shutdown();
  ::_exit(status);
}

}  // namespace

void lwConsoleRun(int argc, char** argv, void (*program)(const lwArgs& args)) {
  // A reader that goes away must not kill the program with SIGPIPE; writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  lwTerminalRestore::InstallHandlers();
  std::shared_ptr<lwConsoleBackend> backend = ChooseBackend();
  const bool terminal = dynamic_cast<lwTerminalBackend*>(backend.get()) != nullptr;
  lwConsoleModel::Get().SetBackend(std::move(backend));
  ResizeAppWindowToTerminal(terminal);
  const lwArgs args(std::vector<std::string>(argv + 1, argv + argc));
  try {
    program(args);
  } catch (const std::exception& error) {
    lwConsoleModel::Get().Backend()->Shutdown();
    lwWriteShown(STDERR_FILENO, AppName() + ": uncaught exception: " + error.what() + "\n");
    Finish(1);
  } catch (...) {
    lwConsoleModel::Get().Backend()->Shutdown();
    lwWriteShown(STDERR_FILENO, AppName() + ": uncaught exception\n");
    Finish(1);
  }
  Finish(0);
}
