// The console operations. Output goes to this thread's output window in this thread's color;
// each call takes the console lock once, so what one call writes is never torn by another thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lwArgs.h"
#include "lwValueText.h"

// liblwconsole.so is built with hidden visibility; what this header declares is its API.
#pragma GCC visibility push(default)

// The program's entry point, called by the console library's main on the main thread.
void MAIN(const lwArgs& args);
// The console library's main (lwconsole_main's main() is this one call): picks the back end,
// runs program(args) on the calling thread and ends the process, restoring the terminal on
// every way out.
[[noreturn]] void lwConsoleRun(int argc, char** argv, void (*program)(const lwArgs& args));

// Starts a new line (cursor to column 0 of the next row, scrolling at the last row) and writes
// the text there. This is what LineOut does with the joined values.
void lwLineOutText(std::string_view text);

// Line output: a new line, then the values (see lwValueText.h), one blank between two.
template <class... Values>
void LineOut(const Values&... values) {
  std::string text;
  bool first = true;
  ((text += (first ? "" : " "), text += lwValueText(values), first = false), ...);
  lwLineOutText(text);
}

// Output at the cursor: wraps past the last column, '\n' starts a new line, invalid UTF-8 shows
// as U+FFFD, control characters other than '\n', '\r' and '\t' as U+FFFD too. Columns count
// cells as a terminal shows them: a wide character (CJK, emoji) takes two, a combining mark none.
void Out(std::string_view text);
// The UTF-8 text of one code point; empty for a negative or invalid one.
std::string CharFromCode(int code);

// Makes a color string ("fg/bg", e.g. "r+/n", "w/b", "gr+") current for this thread's later
// output and returns the previous one. An unknown color string changes nothing.
std::string SetColor(std::string_view color);

// Waits for one key (codes in lwKey.h).
int WaitKey();
// Waits at most seconds for a key; 0 when none arrives.
int PollKey(double seconds);
// True once the keys have ended for good (piped standard input at its end): every key wait
// returns ESC from then on. A program tells the end of its input from the ESC key with it.
bool InputEnded();
// Line output of the prompt, then a key wait.
int WaitPrompt(std::string_view prompt);
// Sleeps for hundredths of a second.
void Sleep(int hundredths);

// A modal box centred over the application window; closed with ENTER, ESC or SPACE.
void MsgBox(std::string_view text);
// A text viewer and editor in the given rectangle of the output window, in the current color.
// Arrows, PgUp, PgDn, Home, End, Ctrl+Home and Ctrl+End scroll; typing inserts, ENTER splits a
// line, BACKSPACE and DEL join; ESC leaves and the edited text is returned. The rectangle is
// clipped to the window; when top > bottom only row bottom is used (when left > right, only
// column right).
std::string TextView(const std::string& text, int top, int left, int bottom, int right);

// Cursor row and column, last row and last column of the output window, counted from 0.
//@{
int Row();
int Col();
int MaxRow();
int MaxCol();
//@}
// Clears the output window in the current color; the cursor goes to 0,0.
void Clear();
// Moves the cursor; output at a position outside the window is clipped.
void SetPos(int row, int col);
// Shows the terminal's cursor, or hides it with false.
void ShowCursor(bool on = true);

// The program file's name; with fullPath, its full path.
std::string AppName(bool fullPath = false);
// Restores the terminal and ends the process at once with exit status 0.
[[noreturn]] void EndProgram();
// Runs a program (no shell) with the terminal handed to it, waits for it and takes the terminal
// back. Returns its exit status, 128 + signal number when a signal ended it, 127 when it could
// not be started, -1 when argv is empty or no process could be made.
int RunInTerminal(const std::vector<std::string>& argv);

#pragma GCC visibility pop
