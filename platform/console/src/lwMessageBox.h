// The message box on the model: its lines, shown over the application window until ENTER, ESC
// or SPACE. The terminal draws it as a centred panel; the headless console records it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lwCell.h"
#include "lwConsoleBackend.h"

class lwMessageBox {
 public:
  // Line feeds break lines; a line wider than maxWidth cells is broken before the character
  // that would pass it (a wide character is never split).
  static std::vector<std::vector<lwCell>> Lines(std::string_view text, int maxWidth);
  static bool Closes(int key);
  // afterShow runs once the box is shown, before the first key (may be empty).
  static void Run(std::string_view text, lwConsoleBackend& backend, const std::function<void()>& afterShow);
};
