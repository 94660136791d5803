// The console when standard output is not a terminal. Other programs and scripts read it, so
// its rules are fixed: the application window's characters go to standard output as plain text
// (a line output being a line feed and its text), a second window's to standard error, with no
// escape codes; keys are the characters of standard input. What goes to a stream that is a
// terminal after all (standard error, or standard output of a terminal curses cannot drive) is
// cleaned of control characters. Where windows, the box and the viewer meet, lwPipedLines keeps
// their lines apart; the program's last line is ended when it ends.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "lwConsoleBackend.h"
#include "lwPipedLines.h"

class lwPipedBackend : public lwConsoleBackend {
 public:
  // How long the rest of a UTF-8 sequence may take to arrive after its first byte.
  static constexpr std::chrono::milliseconds kSequenceWait{200};

  lwPipedBackend();

  bool WantsText() const override { return true; }
  void Received(const lwWindowModel& window, std::string_view text) override;
  int NextKey(Deadline deadline) override;
  bool InputEnded() override;
  // Writes the text to standard error, then waits for any key.
  void MsgBox(std::string_view text) override;
  // Writes the text below the current line and returns it unchanged, without waiting.
  std::string TextView(const lwViewerRequest& request) override;
  // Ends the open line; what is written after it is dropped.
  void Shutdown() override;

 private:
  // The next byte of standard input; nothing at the deadline or at the end of input.
  std::optional<unsigned char> NextByte(Deadline deadline);
  int DecodeKey(unsigned char lead);

  lwPipedLines lines_;  // used with the console lock held
  std::mutex inputMutex_;
  bool inputEnded_ = false;
  std::optional<unsigned char> pushedBack_;
  // The last key was a carriage return: a line feed right after it belongs to the same ENTER.
  bool afterCarriageReturn_ = false;
};
