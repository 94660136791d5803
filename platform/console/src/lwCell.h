// One cell of a console window as a terminal shows it: a character with the zero-width
// characters that join it (combining marks, zero-width joiners), its color, and its width. A
// character two cells wide takes its cell and a continuation cell after it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lwCellColor.h"

struct lwCell {
  // Zero-width characters kept with one cell; further ones are dropped (curses holds five
  // characters in a cell).
  static constexpr std::size_t kMaxMarks = 4;

  char32_t character = U' ';                // 0 in a continuation cell
  std::array<char32_t, kMaxMarks> marks{};  // in order, 0 after the last
  lwCellColor color;
  std::uint8_t width = 1;                   // 1 or 2; 0 for a continuation cell

  static lwCell Blank(lwCellColor color) { return lwCell{U' ', {}, color, 1}; }
  static lwCell Continuation(lwCellColor color) { return lwCell{0, {}, color, 0}; }

  bool IsContinuation() const { return width == 0; }
  // Adds a zero-width character; false (and nothing added) when the cell holds kMaxMarks.
  bool AddMark(char32_t mark) {
    for (char32_t& slot : marks) {
      if (slot == 0) {
        slot = mark;
        return true;
      }
    }
    return false;
  }
  // The cell's characters, the marks included; empty for a continuation cell.
  std::u32string Text() const {
    if (IsContinuation()) return {};
    std::u32string text(1, character);
    for (char32_t mark : marks) {
      if (mark == 0) break;
      text += mark;
    }
    return text;
  }
};
