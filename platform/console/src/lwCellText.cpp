// Character widths and cell segmentation for the console's model, viewer and message box.
#include "lwCellText.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

#include "lwUtf8.h"

namespace lwCellText {

namespace {

bool IsLineControl(char32_t code) { return code == U'\t' || code == U'\r' || code == U'\n'; }

// The terminal's width of a code point under the UTF-8 locale, which the first call sets if
// the console has not yet.
int TableWidth(char32_t code) {
  static const bool localeSet = (UseUtf8Locale(), true);
  (void)localeSet;
  return ::wcwidth(static_cast<wchar_t>(code));
}

}  // namespace

void UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

int Width(char32_t code) {
  const int width = TableWidth(code);
  if (width < 0) return 1;
  return width > 2 ? 2 : width;
}

char32_t Showable(char32_t code) {
  const char32_t printable = lwUtf8::Printable(code);
  if (IsLineControl(printable)) return printable;
  return TableWidth(printable) < 0 ? lwUtf8::kReplacement : printable;
}

lwCell NextCell(std::string_view text, std::size_t& position, lwCellColor color) {
  lwCell cell = lwCell::Blank(color);
  // Printable ASCII not followed by a mark (marks are never ASCII) is one cell: the common case
  // needs no decoding and no table.
  const auto lead = static_cast<unsigned char>(text[position]);
  const bool asciiNext = position + 1 >= text.size() || static_cast<unsigned char>(text[position + 1]) < 0x80;
  if (lead >= 0x20 && lead < 0x7F && asciiNext) {
    ++position;
    cell.character = lead;
    return cell;
  }
  char32_t first = Showable(lwUtf8::Next(text, position));
  if (IsLineControl(first)) first = U' ';
  const int width = Width(first);
  if (width == 0) {
    cell.AddMark(first);  // nothing before it to join: it joins a blank
  } else {
    cell.character = first;
    cell.width = static_cast<std::uint8_t>(width);
  }
  while (position < text.size()) {
    std::size_t next = position;
    const char32_t code = Showable(lwUtf8::Next(text, next));
    if (IsLineControl(code) || Width(code) != 0) break;
    cell.AddMark(code);
    position = next;
  }
  return cell;
}

std::vector<lwCell> Cells(std::string_view text, lwCellColor color) {
  std::vector<lwCell> cells;
  for (std::size_t position = 0; position < text.size();) {
    const lwCell cell = NextCell(text, position, color);
    cells.push_back(cell);
    if (cell.width == 2) cells.push_back(lwCell::Continuation(color));
  }
  return cells;
}

int WidthOf(std::string_view text) {
  int width = 0;
  for (std::size_t position = 0; position < text.size();) width += NextCell(text, position).width;
  return width;
}

}  // namespace lwCellText
