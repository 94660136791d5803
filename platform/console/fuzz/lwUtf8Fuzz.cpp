// Fuzzes how the console takes in outside text (a page body, a server's message): UTF-8
// decoding, splitting into terminal cells, console output on a window's cells, and the text
// viewer moving over and editing the same bytes.
//
// Input: byte 0 picks the window size (1 to 12 columns, 1 to 4 rows), byte 1 how many viewer
// keys follow, then the keys (one byte each, from a table), then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "lwCellGrid.h"
#include "lwCellText.h"
#include "lwFuzzCheck.h"
#include "lwKey.h"
#include "lwTextViewer.h"
#include "lwUtf8.h"

namespace {

constexpr int kKeys[] = {lwKey::Up,   lwKey::Down,     lwKey::Left,    lwKey::Right,     lwKey::Home,
                         lwKey::End,  lwKey::PgUp,     lwKey::PgDn,    lwKey::CtrlHome,  lwKey::CtrlEnd,
                         lwKey::Enter, lwKey::Backspace, lwKey::Del,   lwKey::Tab,       'a',
                         0x0301,      0x200D,          0x65E5,         0x1F600,          0xFFFD};
constexpr std::size_t kMaxKeys = 24;

void CheckCell(const lwCell& cell) {
  if (cell.IsContinuation()) return;
  LW_FUZZ_CHECK(cell.width == 1 || cell.width == 2);
  LW_FUZZ_CHECK(lwUtf8::IsValid(cell.character));
  LW_FUZZ_CHECK(lwUtf8::Printable(cell.character) == cell.character);
  LW_FUZZ_CHECK(cell.character >= U' ');
}

// Cells split as the text says: every byte is taken, each cell holds a printable character.
void CheckSegmentation(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t before = position;
    CheckCell(lwCellText::NextCell(text, position));
    LW_FUZZ_CHECK(position > before && position <= text.size());
  }
}

// A wide character always has its continuation cell right after it, and nothing else does.
void CheckGrid(const lwCellGrid& grid) {
  for (int row = 0; row < grid.Rows(); ++row) {
    for (int column = 0; column < grid.Columns(); ++column) {
      const lwCell& cell = grid.At(row, column);
      CheckCell(cell);
      if (cell.IsContinuation()) LW_FUZZ_CHECK(column > 0 && grid.At(row, column - 1).width == 2);
      if (cell.width == 2) LW_FUZZ_CHECK(column + 1 < grid.Columns() && grid.At(row, column + 1).IsContinuation());
    }
  }
  LW_FUZZ_CHECK(grid.CursorRow() >= 0 && grid.CursorRow() < grid.Rows());
  LW_FUZZ_CHECK(grid.CursorColumn() >= 0 && grid.CursorColumn() <= grid.Columns());
}

void CheckViewer(const std::string& text, std::string_view keys, int rows, int columns) {
  lwTextViewer viewer(text);
  viewer.SetArea(rows, columns);
  bool edited = false;
  for (unsigned char byte : keys) {
    const int key = kKeys[byte % std::size(kKeys)];
    edited = edited || key == lwKey::Enter || key == lwKey::Backspace || key == lwKey::Del || key >= lwKey::Tab;
    viewer.HandleKey(key);
    LW_FUZZ_CHECK(viewer.CursorRow() >= 0 && viewer.CursorRow() < rows);
    LW_FUZZ_CHECK(viewer.CursorColumn() >= 0 && viewer.CursorColumn() < columns);
    for (int row = 0; row < rows; ++row) {
      const std::vector<lwCell> shown = viewer.VisibleRow(row);
      LW_FUZZ_CHECK(shown.size() <= static_cast<std::size_t>(columns));
      for (std::size_t i = 0; i < shown.size(); ++i) {
        CheckCell(shown[i]);
        if (shown[i].width == 2) LW_FUZZ_CHECK(i + 1 < shown.size() && shown[i + 1].IsContinuation());
      }
    }
  }
  if (!edited) LW_FUZZ_CHECK(viewer.Result() == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Widths come from the UTF-8 locale the console sets when it starts.
  static const bool locale = (lwCellText::UseUtf8Locale(), true);
  (void)locale;
  if (size < 2) return 0;
  const int columns = 1 + data[0] % 12;
  const int rows = 1 + (data[0] / 12) % 4;
  const std::size_t keyCount = std::min<std::size_t>({data[1], kMaxKeys, size - 2});
  const std::string_view keys(reinterpret_cast<const char*>(data + 2), keyCount);
  const std::string text(reinterpret_cast<const char*>(data + 2 + keyCount), size - 2 - keyCount);

  CheckSegmentation(text);
  lwCellGrid grid(rows, columns);
  grid.Write(lwUtf8::Decode(text), lwCellColor{});
  CheckGrid(grid);
  CheckViewer(text, keys, rows, columns);
  return 0;
}
