#include "lwCellGrid.h"

#include <algorithm>

namespace {
int Limit(int value, int highest) { return std::clamp(value, 1, highest); }
}  // namespace

lwCellGrid::lwCellGrid(int rows, int columns)
    : rows_(Limit(rows, kMaxRows)), columns_(Limit(columns, kMaxColumns)), cells_(rows_ * columns_) {}

void lwCellGrid::Resize(int rows, int columns) {
  rows = Limit(rows, kMaxRows);
  columns = Limit(columns, kMaxColumns);
  std::vector<lwCell> cells(rows * columns);
  for (int row = 0; row < std::min(rows, rows_); ++row) {
    for (int column = 0; column < std::min(columns, columns_); ++column) {
      cells[row * columns + column] = At(row, column);
    }
  }
  cells_ = std::move(cells);
  rows_ = rows;
  columns_ = columns;
  cursorRow_ = std::clamp(cursorRow_, 0, rows_ - 1);
  cursorColumn_ = std::clamp(cursorColumn_, 0, columns_ - 1);
  wrapPending_ = false;
}

void lwCellGrid::Clear(lwCellColor color) {
  std::fill(cells_.begin(), cells_.end(), lwCell{U' ', color});
  SetCursor(0, 0);
}

void lwCellGrid::SetCursor(int row, int column) {
  cursorRow_ = row;
  cursorColumn_ = column;
  wrapPending_ = false;
}

void lwCellGrid::NewLine(lwCellColor color) {
  wrapPending_ = false;
  cursorColumn_ = 0;
  if (cursorRow_ == rows_ - 1) {
    ScrollUp(color);
  } else {
    ++cursorRow_;
  }
}

void lwCellGrid::ScrollUp(lwCellColor color) {
  std::move(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), lwCell{U' ', color});
}

void lwCellGrid::Write(std::u32string_view text, lwCellColor color) {
  for (char32_t character : text) {
    if (character == U'\n') {
      NewLine(color);
    } else if (character == U'\r') {
      SetCursor(cursorRow_, 0);
    } else if (character == U'\t') {
      do {
        WriteOne(U' ', color);
      } while (!wrapPending_ && cursorColumn_ % kTabWidth != 0);
    } else {
      WriteOne(character, color);
    }
  }
}

void lwCellGrid::WriteOne(char32_t character, lwCellColor color) {
  if (wrapPending_) NewLine(color);
  const bool rowInside = cursorRow_ >= 0 && cursorRow_ < rows_;
  if (rowInside && cursorColumn_ >= 0 && cursorColumn_ < columns_) {
    cells_[cursorRow_ * columns_ + cursorColumn_] = {character, color};
    // Only text that reached the last column from inside the window wraps; text that starts
    // beyond it (SetPos past the edge) is clipped.
    if (cursorColumn_ == columns_ - 1) {
      wrapPending_ = true;
      return;
    }
  }
  ++cursorColumn_;
}

void lwCellGrid::Put(int row, int column, char32_t character, lwCellColor color) {
  if (Inside(row, column)) cells_[row * columns_ + column] = {character, color};
}
