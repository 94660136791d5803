// Turns what curses reads from the keyboard into the console's key codes (lwKey.h).
#pragma once

#include <cwchar>
#include <vector>

class lwTerminalKeys {
 public:
  // Looks up the terminal's own sequences for the keys curses has no name for (Ctrl+Home,
  // Ctrl+End). Call once curses runs.
  void Learn();
  // Every key waiting in curses' input, translated; keys without a code are dropped. resized
  // is set when the terminal changed its size meanwhile.
  std::vector<int> ReadPending(bool& resized) const;

 private:
  // result is what wget_wch returned: OK for a character, KEY_CODE_YES for a curses key code.
  int Translate(int result, wint_t code) const;

  int ctrlHomeCode_ = -1;
  int ctrlEndCode_ = -1;
};
