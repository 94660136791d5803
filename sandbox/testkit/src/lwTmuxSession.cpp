// Drives tmux through its command line: one private server per session, so tests run in parallel.
#include "lwTmuxSession.h"

#include "lwProgramRun.h"

#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace lwtest {
namespace {

constexpr const char* kTmux = "/usr/bin/tmux";

// A newline at the end adds no empty last row, but blank rows inside the text are kept.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// Strips line ends only, so spaces at the end of a title survive.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

TmuxSession::TmuxSession(const std::vector<std::string>& argv, int columns, int rows,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  // The process id keeps test processes apart and the counter keeps sessions within one apart:
  // process 4242 starts with lwtest-4242-0.
  static std::atomic<int> sessions{0};
  socketName_ = "lwtest-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
  // The pane must stay after the program ends, so the options are set before the session starts.
  std::vector<std::string> args = {"-f", "/dev/null", "start-server", ";", "set-option", "-g", "remain-on-exit", "on",
                                   ";", "set-option", "-g", "status", "off", ";", "new-session", "-d", "-x",
                                   std::to_string(columns), "-y", std::to_string(rows)};
  for (const auto& [name, value] : environment) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  args.push_back("-e");
  args.push_back("TERM=tmux-256color");
  // The program goes last because tmux takes what follows the options as the command to run.
  args.insert(args.end(), argv.begin(), argv.end());
  // -L picks the server by socket name, and -f /dev/null above keeps it from reading a personal
  // configuration.
  std::vector<std::string> command = {kTmux, "-L", socketName_};
  command.insert(command.end(), args.begin(), args.end());
  // new-session -d returns once the session exists, so a zero exit says nothing about how the
  // program itself fares.
  started_ = RunProgram(command, "", {}, std::chrono::seconds(10)).exitStatus == 0;
}

TmuxSession::~TmuxSession() {
  if (started_) Tmux({"kill-server"});
}

bool TmuxSession::Available() { return access(kTmux, X_OK) == 0; }

// Failures and timeouts are not reported: the caller just gets whatever was printed.
std::string TmuxSession::Tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> command = {kTmux, "-L", socketName_};
  command.insert(command.end(), args.begin(), args.end());
  return RunProgram(command, "", {}, std::chrono::seconds(10)).out;
}

std::vector<std::string> TmuxSession::Capture(bool withColours) const { return SplitLines(Screen(withColours)); }

std::string TmuxSession::Screen(bool withColours) const {
  std::vector<std::string> args = {"capture-pane", "-p"};
  // -e keeps colours as escape sequences between the characters, so a plain search can miss text
  // that changes colour midway.
  if (withColours) args.push_back("-e");
  return Tmux(args);
}

// Looks at each row by itself, so text that wraps onto a second row is not found.
bool TmuxSession::Shows(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys"};
  args.insert(args.end(), keys.begin(), keys.end());
  Tmux(args);
}

// -l turns off the lookup of key names: here "Enter" is typed as five letters, while SendKeys
// would press the key.
void TmuxSession::SendText(const std::string& text) const { Tmux({"send-keys", "-l", text}); }

std::string TmuxSession::Title() const { return Format("#{pane_title}"); }

// The trimming matters to ProgramEnded, which compares with exactly "1" while tmux ends its output
// with a newline.
std::string TmuxSession::Format(const std::string& format) const {
  return Trimmed(Tmux({"display-message", "-p", format}));
}

void TmuxSession::Resize(int columns, int rows) const {
  Tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

// This can be asked only because remain-on-exit is on; otherwise the pane would vanish with its
// program.
bool TmuxSession::ProgramEnded() const { return Format("#{pane_dead}") == "1"; }

bool TmuxSession::WaitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
                          std::chrono::milliseconds deadline, bool withColours) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The check comes before the clock, so the predicate runs at least once even with a zero
  // deadline. A capture and a sleep may carry the call a little past the deadline.
  do {
    if (predicate(Capture(withColours))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool TmuxSession::WaitForText(const std::string& text, std::chrono::milliseconds deadline) const {
  return WaitFor([&](const std::vector<std::string>& rows) { return Shows(rows, text); }, deadline);
}

bool TmuxSession::WaitForEnd(std::chrono::milliseconds deadline) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  do {
    if (ProgramEnded()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace lwtest
