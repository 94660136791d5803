// The text viewer and editor behind TextView.
//
// The text is never copied while viewing: a sparse line index points into it, and a line that
// is edited is copied out into a store of its own (lwTextLines). A key touches only the cursor's
// line and the visible rows, so paging through a large text stays quick. The cursor moves by
// characters (a code point with its combining marks); what is shown is counted in cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lwCell.h"
#include "lwTextLines.h"

class lwTextViewer {
 public:
  // The text must outlive the viewer. Throws std::bad_alloc when its line index does not fit.
  explicit lwTextViewer(const std::string& text);

  // The size of the area the text is shown in.
  void SetArea(int rows, int columns);
  // Handles one key; false when the key leaves the viewer (ESC).
  bool HandleKey(int key);

  // The visible cells of area row `row`, at most `columns` of them (a wide character as its
  // cell and a continuation cell; half of one at either edge as a blank).
  std::vector<lwCell> VisibleRow(int row) const;
  // The cursor, relative to the area, in cells.
  int CursorRow() const { return static_cast<int>(line_ - top_); }
  int CursorColumn() const { return static_cast<int>(CursorPlace().cell - left_); }

  std::size_t LineCount() const { return lines_.Count(); }
  std::size_t TopLine() const { return top_; }
  // The text as edited (the text given when nothing was changed).
  std::string Result() const;

 private:
  // The line without a trailing '\r' (kept in the text, not shown or edited).
  std::string_view Shown(std::size_t line) const;
  bool EndsWithReturn(std::size_t line) const;
  std::size_t LineLength(std::size_t line) const;
  // The cursor's character index in its line (the column wanted, at most the line's end).
  std::size_t CursorColumnInLine() const;
  // Where the cursor's character starts in its line, in cells, and its width (1 at the end).
  struct Place {
    std::size_t cell = 0;
    int width = 1;
  };
  Place CursorPlace() const;
  void SetLine(std::size_t line, std::string_view shown, bool withReturn);

  void MoveVertically(std::int64_t lines);
  void MoveLeft();
  void MoveRight();
  void Insert(char32_t character);
  void SplitLine();
  void Backspace();
  void Delete();
  void JoinWithNext(std::size_t line);
  void KeepCursorVisible();

  lwTextLines lines_;
  int rows_ = 1;
  int columns_ = 1;
  std::size_t top_ = 0;     // first visible line
  std::size_t left_ = 0;    // first visible cell of each line
  std::size_t line_ = 0;    // cursor line
  std::size_t column_ = 0;  // cursor character wanted; shown at most at the end of the line
};
