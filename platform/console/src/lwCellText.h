// How text falls into terminal cells: the width of each character from the terminal's own
// tables (wcwidth under a UTF-8 locale), and characters with the zero-width ones after them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "lwCell.h"

namespace lwCellText {
// Makes LC_CTYPE a UTF-8 locale: the environment's when it is one, otherwise C.UTF-8. Called
// once when the console starts; widths depend on it.
void UseUtf8Locale();
// The cells a printable character takes: 0 for one that joins the character before it, 1 or 2.
// A character the terminal cannot show (wcwidth below 0) counts 1; Showable turns it into
// U+FFFD.
int Width(char32_t code);
// The character itself, or U+FFFD for a control character or one the terminal cannot show.
char32_t Showable(char32_t code);
// The next cell of UTF-8 text from position on: one character and every zero-width character
// after it (those beyond lwCell::kMaxMarks are skipped). Tabs, returns and line feeds show as a
// blank; zero-width characters with nothing before them are joined to a blank. Advances
// position past what the cell took (at least one byte).
lwCell NextCell(std::string_view text, std::size_t& position, lwCellColor color = {});
// All cells of the text in a row (a wide character followed by its continuation cell).
std::vector<lwCell> Cells(std::string_view text, lwCellColor color = {});
// The number of cells the text takes.
int WidthOf(std::string_view text);
}  // namespace lwCellText
