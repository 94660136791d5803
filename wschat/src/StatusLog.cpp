// STATUSLOG: the log window, created by the first entry, and one colored line per entry.
#include <array>
#include <memory>
#include <mutex>

#include "WsChat.h"
#include "lwConsole.h"

namespace {

struct Status {
  const char* label;
  const char* color;
};

// Indexed by status code; built once, only read afterwards.
constexpr std::array<Status, 8> kStatuses = {{
    {"", "w/n"},
    {"DISCONNECTED", "r+/w"},
    {"CONNECTING", "rb/w"},
    {"CONNECTED", "g/w"},
    {"SEND:", "b/w"},
    {"RECV:", "w/b"},
    {"PING:", "bg/w"},
    {"PONG:", "bg/w"},
}};

// Both threads write at the log window's one cursor, so an entry is written under this lock.
std::mutex entryLock;
std::unique_ptr<lwConsoleWindow> logWindow;
lwConsoleWindow* savedWindow = nullptr;
lwPoint logPosition = kLogPosition;
long entries = 0;

void OpenLogWindow() {
  logWindow = std::make_unique<lwConsoleWindow>(nullptr, nullptr, logPosition, kLogRows, kLogColumns, "LOG");
  logWindow->autoFocus = false;  // the keyboard stays with the main console
  logWindow->create();
  savedWindow = SetOutputWindow(logWindow.get());
  SetColor("n/w");
  Clear();
  SetPos(0, 0);
}

}  // namespace

void STATUSLOG(int code, const std::optional<std::string>& message) {
  const Status& status = kStatuses[code >= 1 && code < static_cast<int>(kStatuses.size()) ? code : 0];
  std::lock_guard lock(entryLock);
  if (!logWindow) OpenLogWindow();
  SetOutputWindow(logWindow.get());
  SetColor(status.color);
  if (!message || message->empty())
    LineOut(status.label);
  else
    LineOut(status.label, *message);
  SetOutputWindow(savedWindow);
  ++entries;
}

void SetLogPosition(lwPoint position) {
  std::lock_guard lock(entryLock);
  logPosition = position;
}

long StatusLogEntries() {
  std::lock_guard lock(entryLock);
  return entries;
}

lwConsoleWindow* StatusLogWindow() {
  std::lock_guard lock(entryLock);
  return logWindow.get();
}

void ForgetStatusLog() {
  std::lock_guard lock(entryLock);
  logWindow.reset();
  savedWindow = nullptr;
  logPosition = kLogPosition;
  entries = 0;
}
