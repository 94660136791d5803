// Console output on a window's cells.
#include "lwCellGrid.h"

#include <algorithm>

#include "lwCellText.h"
#include "lwUtf8.h"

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
    // A wide character cut off at the new right edge leaves a blank.
    lwCell& last = cells[row * columns + columns - 1];
    if (last.width == 2) last = lwCell::Blank(last.color);
  }
  cells_ = std::move(cells);
  rows_ = rows;
  columns_ = columns;
  cursorRow_ = std::clamp(cursorRow_, 0, rows_ - 1);
  cursorColumn_ = std::clamp(cursorColumn_, 0, columns_ - 1);
  wrapPending_ = false;
  hasLast_ = false;
}

void lwCellGrid::Clear(lwCellColor color) {
  std::fill(cells_.begin(), cells_.end(), lwCell::Blank(color));
  SetCursor(0, 0);
}

void lwCellGrid::SetCursor(int row, int column) {
  cursorRow_ = row;
  cursorColumn_ = column;
  wrapPending_ = false;
  hasLast_ = false;
}

void lwCellGrid::NewLine(lwCellColor color) {
  wrapPending_ = false;
  hasLast_ = false;
  cursorColumn_ = 0;
  if (cursorRow_ == rows_ - 1) {
    ScrollUp(color);
  } else {
    ++cursorRow_;
  }
}

void lwCellGrid::ScrollUp(lwCellColor color) {
  std::move(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), lwCell::Blank(color));
}

void lwCellGrid::Write(std::u32string_view text, lwCellColor color) {
  for (char32_t character : text) {
    if (character == U'\n') {
      NewLine(color);
    } else if (character == U'\r') {
      SetCursor(cursorRow_, 0);
    } else if (character == U'\t') {
      do {
        WriteOne(U' ', 1, color);
      } while (!wrapPending_ && cursorColumn_ % kTabWidth != 0);
    } else {
      const char32_t shown = lwCellText::Showable(character);
      const int width = lwCellText::Width(shown);
      if (width == 0) {
        JoinToLast(shown, color);
      } else {
        WriteOne(shown, width, color);
      }
    }
  }
}

void lwCellGrid::JoinToLast(char32_t mark, lwCellColor color) {
  if (hasLast_) {
    // A character clipped outside the window takes its marks with it.
    if (Inside(lastRow_, lastColumn_)) CellAt(lastRow_, lastColumn_).AddMark(mark);
    return;
  }
  // Nothing written before it: the mark takes a blank cell of its own.
  const int row = cursorRow_;
  const int column = cursorColumn_;
  WriteOne(U' ', 1, color);
  if (Inside(row, column)) CellAt(row, column).AddMark(mark);
}

void lwCellGrid::WriteOne(char32_t character, int width, lwCellColor color) {
  if (width == 2 && columns_ < 2) {
    character = lwUtf8::kReplacement;  // a window one column wide cannot show it
    width = 1;
  }
  if (wrapPending_) NewLine(color);
  const bool rowInside = cursorRow_ >= 0 && cursorRow_ < rows_;
  if (rowInside && width == 2 && cursorColumn_ == columns_ - 1) {
    // Only one column left: it stays blank and the character starts the next row.
    Store(cursorRow_, cursorColumn_, lwCell::Blank(color));
    NewLine(color);
  }
  hasLast_ = true;
  lastRow_ = cursorRow_;
  lastColumn_ = cursorColumn_;
  if (rowInside && cursorColumn_ >= 0 && cursorColumn_ + width <= columns_) {
    Store(cursorRow_, cursorColumn_, lwCell{character, {}, color, static_cast<std::uint8_t>(width)});
    if (width == 2) Store(cursorRow_, cursorColumn_ + 1, lwCell::Continuation(color));
    // Only text that reached the last column from inside the window wraps; text that starts
    // beyond it (SetPos past the edge) is clipped.
    if (cursorColumn_ + width == columns_) {
      cursorColumn_ = columns_ - 1;
      wrapPending_ = true;
      return;
    }
  }
  cursorColumn_ += width;
}

void lwCellGrid::Store(int row, int column, const lwCell& cell) {
  lwCell& old = CellAt(row, column);
  // A continuation cell replaced by a cell of its own leaves its wide character half shown.
  if (old.IsContinuation() && !cell.IsContinuation() && column > 0) {
    lwCell& base = CellAt(row, column - 1);
    if (base.width == 2) base = lwCell::Blank(base.color);
  }
  // A wide character replaced by anything but itself loses its continuation cell.
  if (old.width == 2 && cell.width != 2 && column + 1 < columns_) {
    lwCell& right = CellAt(row, column + 1);
    if (right.IsContinuation()) right = lwCell::Blank(right.color);
  }
  old = cell;
}

void lwCellGrid::Put(int row, int column, const lwCell& cell) {
  if (!Inside(row, column)) return;
  Store(row, column, cell);
  hasLast_ = false;
}
