// What the terminal is to show, copied from the model under its lock, so that drawing (slow
// curses calls) happens without holding the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lwCellGrid.h"
#include "lwConsoleModel.h"

// One window as placed on the screen.
struct lwWindowShot {
  std::uint64_t id = 0;
  bool application = false;
  int top = 0, left = 0, height = 0, width = 0;  // on the screen, frame included
  int firstRow = 0, firstColumn = 0;             // model cell shown at the content's corner
  int contentRows = 0, contentColumns = 0;
  std::vector<lwCell> cells;                     // contentRows x contentColumns, clipped to the model
  std::string title;
  int cursorRow = 0, cursorColumn = 0;           // in the model

  // The cell shown at content row and column (the model's cells from firstRow, firstColumn).
  lwCell CellAt(int row, int column) const;
};

struct lwTerminalShot {
  // Pixel size of one cell, to turn window positions given in pixels into cells.
  static constexpr int kCellWidthPixels = 8;
  static constexpr int kCellHeightPixels = 16;

  std::vector<lwWindowShot> windows;
  std::optional<lwMessageBoxModel> box;
  bool cursorVisible = true;
  std::uint64_t cursorWindow = 0;
  std::uint64_t titleGeneration = 0;
  std::string terminalTitle;

  // Call with the model's lock held. Windows are placed on a screen of screenRows x
  // screenColumns: second windows framed and kept on the screen, each showing the part of its
  // cells around its cursor when it is larger than the screen.
  static lwTerminalShot TakeLocked(const lwConsoleModel& model, int screenRows, int screenColumns);
};
