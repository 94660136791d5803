// A program running in a real terminal: a detached tmux session on a private server socket.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lwtest {

class TmuxSession {
 public:
  // Starts argv (no shell) in a new detached session of the given size, with the extra
  // environment variables. The pane stays after the program ends, so its last screen can be read.
  TmuxSession(const std::vector<std::string>& argv, int columns = 80, int rows = 25,
              const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~TmuxSession();  // kills the private tmux server

  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool Available();  // tmux is installed

  bool Started() const { return started_; }

  // The screen as text rows; with colours, each row carries tmux's SGR escape sequences.
  std::vector<std::string> Capture(bool withColours = false) const;
  // The same screen as one text, each row ending in a line feed.
  std::string Screen(bool withColours = false) const;
  // Whether one of the rows holds the text.
  static bool Shows(const std::vector<std::string>& rows, const std::string& text);

  // Keys in tmux's send-keys names ("Escape", "PageDown", "C-End", "Enter") or literal text.
  void SendKeys(const std::vector<std::string>& keys) const;
  void SendText(const std::string& text) const;

  // The window title as tmux knows it (set by the program's title escape).
  std::string Title() const;
  // A tmux format such as "#{alternate_on}" expanded for the pane, without the line feed.
  std::string Format(const std::string& format) const;

  // Gives the window a new size, as a user resizing the terminal would.
  void Resize(int columns, int rows) const;

  bool ProgramEnded() const;

  // Polls the screen until the predicate holds or the deadline passes.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
               std::chrono::milliseconds deadline = std::chrono::seconds(10), bool withColours = false) const;
  bool WaitForText(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  bool WaitForEnd(std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

 private:
  std::string Tmux(const std::vector<std::string>& args) const;

  std::string socketName_;
  bool started_ = false;
};

}  // namespace lwtest
