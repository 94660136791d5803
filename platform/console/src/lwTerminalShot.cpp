// Copies the model into a shot for the terminal: which windows are shown where, and which part
// of each window's cells fits on the screen.
#include "lwTerminalShot.h"

#include <algorithm>


namespace {

// The first model row (or column) shown when only shownSize of modelSize fit: the part around
// the cursor.
int FirstShown(int cursor, int modelSize, int shownSize) {
  if (modelSize <= shownSize) return 0;
  // With 100 rows and 20 shown, a cursor at row 50 gives 40, and one at row 95 gives 85, cut to 80
  // so that the part shown ends at the last row. The early return above keeps the upper bound
  // positive.
  return std::clamp(cursor - shownSize / 2, 0, modelSize - shownSize);
}

lwWindowShot ShotOf(const lwConsoleModel& model, const lwWindowModel& window, int screenRows, int screenColumns) {
  lwWindowShot one;
  one.id = window.id;
  one.application = window.application;
  const lwCellGrid& grid = window.grid;
  one.title = window.title;
  one.cursorRow = grid.CursorRow();
  one.cursorColumn = grid.CursorColumn();
  // While the viewer runs in this window, its cursor replaces the grid's own, so the part chosen
  // below follows the line being edited.
  if (model.viewerCursor && model.viewerCursor->window.get() == &window) {
    one.cursorRow = model.viewerCursor->row;
    one.cursorColumn = model.viewerCursor->column;
  }
  // A frame takes one cell on each side. The application window has none and keeps its place at
  // the top left corner.
  const int frame = one.application ? 0 : 2;
  one.height = std::min(grid.Rows() + frame, screenRows);
  one.width = std::min(grid.Columns() + frame, screenColumns);
  if (!one.application) {
    const int fromBottom = window.position.y / lwTerminalShot::kCellHeightPixels;
    // position.y is measured up from the bottom of the screen to the window's lower edge. On 25
    // rows, y = 160 is 10 rows, so a window 5 high gets top 25 - 10 - 5 = 10.
    one.top = std::clamp(screenRows - fromBottom - one.height, 0, std::max(screenRows - one.height, 0));
    one.left = std::clamp(window.position.x / lwTerminalShot::kCellWidthPixels, 0,
                          std::max(screenColumns - one.width, 0));
  }
  // A one-row screen cuts the height to 1, and taking the frame off would leave -1.
  one.contentRows = std::max(one.height - frame, 0);
  one.contentColumns = std::max(one.width - frame, 0);
  one.firstRow = FirstShown(one.cursorRow, grid.Rows(), one.contentRows);
  one.firstColumn = FirstShown(one.cursorColumn, grid.Columns(), one.contentColumns);
  one.cells.reserve(static_cast<std::size_t>(one.contentRows) * one.contentColumns);
  for (int row = 0; row < one.contentRows; ++row) {
    for (int column = 0; column < one.contentColumns; ++column) {
      one.cells.push_back(grid.At(one.firstRow + row, one.firstColumn + column));
    }
  }
  return one;
}

}  // namespace

lwCell lwWindowShot::CellAt(int row, int column) const { return cells[row * contentColumns + column]; }

lwTerminalShot lwTerminalShot::TakeLocked(const lwConsoleModel& model, int screenRows, int screenColumns) {
  lwTerminalShot shot;
  for (const auto& window : model.stack) shot.windows.push_back(ShotOf(model, *window, screenRows, screenColumns));
  shot.box = model.box;
  shot.cursorVisible = model.cursorVisible;
  // The viewer's cursor goes before the model's cursor window; with neither, cursorWindow stays 0.
  if (model.viewerCursor) {
    shot.cursorWindow = model.viewerCursor->window->id;
  } else if (model.cursorWindow) {
    shot.cursorWindow = model.cursorWindow->id;
  }
  shot.titleGeneration = model.titleGeneration;
  shot.terminalTitle = model.terminalTitle;
  return shot;
}
