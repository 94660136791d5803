// Draws shots of the model on the terminal with curses panels: the windows (second windows
// framed, their titles on the frame), the message box, the cursor and the terminal's title.
// Used by the terminal's drawing thread only, as curses is not thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "lwTerminalShot.h"

class lwTerminalScreen {
 public:
  lwTerminalScreen();
  ~lwTerminalScreen();

  // Call once curses runs.
  void Start();
  // Draws the shot; with everything, the terminal is repainted whole (after a resize or when
  // the terminal comes back from a child program).
  void Draw(const lwTerminalShot& shot, bool everything);
  // Frees the panels; call before curses ends.
  void Close();

 private:
  struct Panels;
  std::unique_ptr<Panels> panels_;
};
