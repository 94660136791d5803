// The curses color pairs and attributes for the console's cell colors.
#pragma once

#include <cstdint>
#include <vector>

#include "lwCellColor.h"

// A curses color pair and attributes (attr_t), kept free of curses' header.
struct lwCursesStyle {
  short pair = 0;
  std::uint32_t attributes = 0;
};

class lwTerminalColors {
 public:
  // Call once curses runs: starts curses' colors when the terminal has them.
  void Start();
  // The style that shows color, making its pair on first use. Terminals with 16 colors and
  // enough pairs get bright backgrounds; others show a bright foreground as bold. Without colors,
  // bright is bold and a background other than black is reverse video.
  lwCursesStyle For(lwCellColor color);

 private:
  bool rich_ = false;
  std::vector<bool> pairReady_;
};
