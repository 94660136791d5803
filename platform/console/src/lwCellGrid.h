// The cells of one window and its output cursor, with the rules of console output: line output,
// wrapping past the last column, scrolling at the last row, clipping outside the window, wide
// characters over two cells and zero-width characters joined to the cell before them.
#pragma once

#include <string_view>
#include <vector>

#include "lwCell.h"
#include "lwCellColor.h"

class lwCellGrid {
 public:
  static constexpr int kTabWidth = 8;
  // Keeps a program's Configure call from asking for an absurd amount of memory.
  static constexpr int kMaxRows = 10000;
  static constexpr int kMaxColumns = 1000;

  lwCellGrid(int rows, int columns);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }
  const lwCell& At(int row, int column) const { return cells_[row * columns_ + column]; }
  bool Inside(int row, int column) const { return row >= 0 && row < rows_ && column >= 0 && column < columns_; }

  // Resizes to rows x columns, keeping the cells that fit; the cursor is kept inside.
  void Resize(int rows, int columns);
  void Clear(lwCellColor color);
  void SetCursor(int row, int column);
  // Cursor to column 0 of the next row; at the last row the window scrolls up one row.
  void NewLine(lwCellColor color);
  // Writes printable code points at the cursor: '\n' new line, '\r' column 0, '\t' blanks to
  // the next tab stop. A wide character that finds one column left at the edge starts the next
  // row (the cell left over is blanked); a zero-width character joins the cell written last.
  void Write(std::u32string_view text, lwCellColor color);
  // Sets one cell without touching the cursor (a continuation cell belongs right after a wide
  // cell); outside the window nothing happens.
  void Put(int row, int column, const lwCell& cell);

 private:
  void WriteOne(char32_t character, int width, lwCellColor color);
  void JoinToLast(char32_t mark, lwCellColor color);
  // Stores a cell, blanking the other half of any wide character it cuts in two.
  void Store(int row, int column, const lwCell& cell);
  lwCell& CellAt(int row, int column) { return cells_[row * columns_ + column]; }
  void ScrollUp(lwCellColor color);

  int rows_;
  int columns_;
  std::vector<lwCell> cells_;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  // Set after writing the last column: the next character goes to the start of the next row.
  bool wrapPending_ = false;
  // Where the last character went (perhaps outside the window): a following zero-width
  // character joins it. None after the cursor moved by other means.
  bool hasLast_ = false;
  int lastRow_ = 0;
  int lastColumn_ = 0;
};
