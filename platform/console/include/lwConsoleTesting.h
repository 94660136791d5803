// The headless console for tests: keys come from a script, and what the program drew (cells,
// colors, titles, message boxes, viewer calls) can be read back.
//
// When the key script is empty, a key wait (WaitKey, and the key waits inside MsgBox and
// TextView) returns 27 (ESC) at once and PollKey returns 27 too, as at the end of input, so a
// test never hangs. A scripted 0 makes one PollKey time out (it returns 0); WaitKey skips it.
// A program linked without lwconsole_main gets the headless console (25 x 80) by default.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lwConsole.h"

// liblwconsole.so is built with hidden visibility; what this header declares is its API.
#pragma GCC visibility push(default)

// One TextView call as the program made it.
struct lwViewerCall {
  std::string text;    // the text given
  // The rectangle as given.
  //@{
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  //@}
  std::string color;  // the color string current at the call
  std::string result;  // the text returned
};

// Threads: the test's thread sets the console up (UseHeadlessConsole, AddKeys, AddText) before
// MAIN runs. RowText, RowCells and ColorAt take the console lock, so they may be called while
// the program's threads still draw; Titles, Boxes and ViewerCalls return the record itself:
// read them once those threads are done.
class lwHeadlessConsole {
 public:
  // Appends key codes (lwKey.h) to the key script, in order.
  //@{
  void AddKeys(std::initializer_list<int> keys);
  void AddKeys(const std::vector<int>& keys);
  //@}
  // Each code point of the UTF-8 text as one key; '\n' and '\r' as ENTER.
  void AddText(std::string_view text);
  // Runs inside each TextView and MsgBox call, after the first draw and before the keys.
  void SetViewerHook(std::function<void()> hook);

  // A row's text with trailing blanks removed, as a terminal shows it (a wide character once,
  // combining marks after their character); empty outside the window.
  std::string RowText(int row) const;
  // The same for a row of `window`.
  std::string RowText(const lwConsoleWindow& window, int row) const;
  // A row cell by cell, trailing blank cells removed: each cell's characters as UTF-8 (a
  // character with its combining marks), "" for the second cell of a wide character.
  std::vector<std::string> RowCells(int row) const;
  // The same for a row of `window`.
  std::vector<std::string> RowCells(const lwConsoleWindow& window, int row) const;
  // A cell's color string ("r+/n"); empty outside the window.
  std::string ColorAt(int row, int col) const;
  // The same for a cell of `window`.
  std::string ColorAt(const lwConsoleWindow& window, int row, int col) const;
  // Every title set, on any window, in order.
  const std::vector<std::string>& Titles() const;
  // Every message box text, in order.
  const std::vector<std::string>& Boxes() const;
  // Every TextView call, in order.
  const std::vector<lwViewerCall>& ViewerCalls() const;

 private:
  friend lwHeadlessConsole& UseHeadlessConsole(int rows, int columns);
  lwHeadlessConsole() = default;
};

// Switches the console to headless mode with a fresh application window of rows x columns (no
// title, cursor at 0,0, this thread's color and output window back to their defaults) and an
// empty record and key script. Returns the same object on every call.
lwHeadlessConsole& UseHeadlessConsole(int rows = 25, int columns = 80);

#pragma GCC visibility pop
