// Draws shots of the model on the terminal with curses panels: the windows (second windows
// framed, their titles on the frame), the message box, the cursor and the terminal's title.
// Used by the terminal's drawing thread only, as curses is not thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "lwTerminalShot.h"

class lwTerminalScreen {
 public:
  // xterm's title stack, which most terminals keep: Start saves the terminal's window and icon
  // title on it and Close takes it back, so the shell is not left with the program's title.
  static constexpr const char* kSaveTitle = "\033[22;0t";
  static constexpr const char* kRestoreTitle = "\033[23;0t";

  lwTerminalScreen();
  ~lwTerminalScreen();

  // Call once curses runs.
  void Start();
  // Draws the shot; with everything, the terminal is repainted whole (after a resize or when
  // the terminal comes back from a child program).
  void Draw(const lwTerminalShot& shot, bool everything);
  // Frees the panels and gives the terminal its title back; call before curses ends.
  void Close();

 private:
  struct Panels;
  std::unique_ptr<Panels> panels_;
};
