/*
 * Keeps a cursor as a line and a character index and turns it into screen cells, while edits go
 * line by line into lines_. HandleKey moves the cursor or edits, then KeepCursorVisible shifts
 * top_ and left_ until the cursor is inside the area; VisibleRow and the cursor getters read that
 * state. An edit copies the shown part of a line, changes it by byte offsets and writes it back
 * through SetLine, which puts a hidden '\r' back. SetArea gives the size that scrolling and paging
 * count with.
 */
#include "lwTextViewer.h"

#include <algorithm>

#include "lwCellText.h"
#include "lwKey.h"
#include "lwUtf8.h"

namespace {

// The DEL character: a key code no text holds.
constexpr int kAsciiDelete = 0x7F;

// Byte offset of character `column` in text (the end when the text is shorter). A character is
// what one cell shows: a code point with the zero-width ones after it.
std::size_t ByteOffset(std::string_view text, std::size_t column) {
  // NextCell moves position past one whole character, so the result never falls inside a UTF-8
  // sequence or between a letter and its combining mark.
  std::size_t position = 0;
  for (std::size_t i = 0; i < column && position < text.size(); ++i) lwCellText::NextCell(text, position);
  return position;
}

// The number of characters in the text.
std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size(); ++count) lwCellText::NextCell(text, position);
  return count;
}

}  // namespace

lwTextViewer::lwTextViewer(const std::string& text) : lines_(text) {}

void lwTextViewer::SetArea(int rows, int columns) {
  // With zero rows KeepCursorVisible would put top_ one line below the cursor, so each size is at
  // least 1.
  rows_ = std::max(rows, 1);
  columns_ = std::max(columns, 1);
  KeepCursorVisible();
}

bool lwTextViewer::EndsWithReturn(std::size_t line) const {
  const std::string_view text = lines_.Line(line);
  return !text.empty() && text.back() == '\r';
}

std::string_view lwTextViewer::Shown(std::size_t line) const {
  std::string_view text = lines_.Line(line);
  if (EndsWithReturn(line)) text.remove_suffix(1);
  return text;
}

std::size_t lwTextViewer::LineLength(std::size_t line) const { return CharacterCount(Shown(line)); }

// Adds up the widths of the characters before the cursor: after one wide character the cursor is
// at character 1 but at cell 2.
lwTextViewer::Place lwTextViewer::CursorPlace() const {
  const std::string_view text = Shown(line_);
  const std::size_t column = CursorColumnInLine();
  Place place;
  std::size_t position = 0;
  for (std::size_t i = 0; i < column && position < text.size(); ++i) place.cell += lwCellText::NextCell(text, position).width;
  if (position < text.size()) place.width = lwCellText::NextCell(text, position).width;
  return place;
}

// column_ may lie past the line's end. With 20 wanted, a line of 5 characters puts the cursor at
// 5, and moving on to a line of 30 puts it at 20 again.
std::size_t lwTextViewer::CursorColumnInLine() const { return std::min(column_, LineLength(line_)); }

void lwTextViewer::SetLine(std::size_t line, std::string_view shown, bool withReturn) {
  // The copy comes first because shown may point into the very line that Set replaces.
  std::string text(shown);
  if (withReturn) text += '\r';
  lines_.Set(line, std::move(text));
}

std::vector<lwCell> lwTextViewer::VisibleRow(int row) const {
  std::vector<lwCell> out;
  const std::size_t line = top_ + static_cast<std::size_t>(row);
  if (row < 0 || line >= lines_.Count()) return out;
  const std::string_view text = Shown(line);
  const auto columns = static_cast<std::size_t>(columns_);
  std::size_t cell = 0;  // cells of the line before the character read next
  for (std::size_t position = 0; position < text.size() && out.size() < columns;) {
    const lwCell shown = lwCellText::NextCell(text, position);
    const std::size_t end = cell + shown.width;
    // Characters that end at or before left_ are skipped. With left_ 1, a wide character on cells
    // 0 and 1 ends at 2 but starts before the edge, so its right half becomes a blank. At the
    // right edge the same happens when only one column is left.
    if (end > left_) {
      if (cell < left_ || out.size() + shown.width > columns) {
        // Half a wide character, cut by the left or the right edge, shows as a blank.
        out.push_back(lwCell::Blank({}));
      } else {
        out.push_back(shown);
        if (shown.width == 2) out.push_back(lwCell::Continuation({}));
      }
    }
    cell = end;
  }
  return out;
}

bool lwTextViewer::HandleKey(int key) {
  const auto page = static_cast<std::int64_t>(rows_);
  switch (key) {
    case lwKey::Esc:
      return false;
    case lwKey::Up: MoveVertically(-1); break;
    case lwKey::Down: MoveVertically(1); break;
    case lwKey::PgUp:
      // The view moves along with the cursor, which so keeps its row on the screen where it can.
      // top_ is unsigned, hence the min before subtracting.
      top_ -= std::min<std::size_t>(top_, rows_);
      MoveVertically(-page);
      break;
    case lwKey::PgDn:
      // The last page stays full: with 100 lines and 20 rows top_ goes no further than 80, and a
      // text shorter than the area stays at 0.
      top_ = std::min(top_ + rows_, lines_.Count() > static_cast<std::size_t>(rows_) ? lines_.Count() - rows_ : 0);
      MoveVertically(page);
      break;
    case lwKey::Left: MoveLeft(); break;
    case lwKey::Right: MoveRight(); break;
    case lwKey::Home: column_ = 0; break;
    case lwKey::End: column_ = LineLength(line_); break;
    case lwKey::CtrlHome: line_ = 0, column_ = 0; break;
    case lwKey::CtrlEnd:
      line_ = lines_.Count() - 1;
      column_ = LineLength(line_);
      break;
    case lwKey::Enter: SplitLine(); break;
    case lwKey::Backspace: Backspace(); break;
    case lwKey::Del: Delete(); break;
    case lwKey::Tab: Insert(U'\t'); break;
    default:
      if (key >= lwKey::Space && key != kAsciiDelete && lwUtf8::IsValid(static_cast<char32_t>(key))) {
        Insert(static_cast<char32_t>(key));
      }
      break;
  }
  KeepCursorVisible();
  return true;
}

void lwTextViewer::MoveVertically(std::int64_t lines) {
  const auto last = static_cast<std::int64_t>(lines_.Count()) - 1;
  line_ = static_cast<std::size_t>(std::clamp(static_cast<std::int64_t>(line_) + lines, std::int64_t{0}, last));
}

void lwTextViewer::MoveLeft() {
  // Starts from where the cursor is seen, not from the column wanted: with 20 wanted on a line of
  // 5, Left goes to 4.
  const std::size_t column = CursorColumnInLine();
  if (column > 0) {
    column_ = column - 1;
  } else if (line_ > 0) {
    --line_;
    column_ = LineLength(line_);
  }
}

void lwTextViewer::MoveRight() {
  const std::size_t column = CursorColumnInLine();
  if (column < LineLength(line_)) {
    column_ = column + 1;
  } else if (line_ + 1 < lines_.Count()) {
    ++line_;
    column_ = 0;
  }
}

void lwTextViewer::Insert(char32_t character) {
  const std::string_view shown = Shown(line_);
  const std::size_t at = ByteOffset(shown, CursorColumnInLine());
  std::string text(shown.substr(0, at));
  lwUtf8::Append(text, character);
  // A combining mark joins the character before the cursor, which then stays where it was.
  column_ = CharacterCount(text);
  text += shown.substr(at);
  // text is complete by now, so replacing the line that shown points into does no harm. The '\r'
  // is looked up before SetLine runs.
  SetLine(line_, text, EndsWithReturn(line_));
}

void lwTextViewer::SplitLine() {
  const std::string_view shown = Shown(line_);
  const std::size_t at = ByteOffset(shown, CursorColumnInLine());
  const bool withReturn = EndsWithReturn(line_);
  // Both halves are copied out before lines_ changes, as Insert can move the stored text.
  // Splitting "ab\r" after the a gives "a\r" and "b\r", so both lines keep the line ending.
  const std::string head(shown.substr(0, at));
  std::string tail(shown.substr(at));
  if (withReturn) tail += '\r';
  lines_.Insert(line_ + 1, std::move(tail));
  SetLine(line_, head, withReturn);
  ++line_;
  column_ = 0;
}

// Needs a line after this one. The break between the two goes along with the first line's '\r',
// and the second line's ending is kept: "ab\r" and "cd" become "abcd".
void lwTextViewer::JoinWithNext(std::size_t line) {
  const std::string joined = std::string(Shown(line)) + std::string(Shown(line + 1));
  const bool withReturn = EndsWithReturn(line + 1);
  SetLine(line, joined, withReturn);
  lines_.Erase(line + 1);
}

void lwTextViewer::Backspace() {
  const std::size_t column = CursorColumnInLine();
  if (column == 0) {
    if (line_ == 0) return;
    --line_;
    // Taken before the join, while the length is still that of the upper line, so the cursor lands
    // where the two meet.
    column_ = LineLength(line_);
    JoinWithNext(line_);
    return;
  }
  const std::string_view shown = Shown(line_);
  // The range covers one whole character, so a letter goes together with its combining marks.
  const std::size_t from = ByteOffset(shown, column - 1);
  const std::size_t to = ByteOffset(shown, column);
  SetLine(line_, std::string(shown.substr(0, from)) + std::string(shown.substr(to)), EndsWithReturn(line_));
  column_ = column - 1;
}

void lwTextViewer::Delete() {
  const std::size_t column = CursorColumnInLine();
  if (column == LineLength(line_)) {
    if (line_ + 1 < lines_.Count()) JoinWithNext(line_);
    // Drops a wanted column past the old end; the joined line is longer, and the cursor would
    // otherwise jump into the text just added.
    column_ = column;
    return;
  }
  const std::string_view shown = Shown(line_);
  const std::size_t from = ByteOffset(shown, column);
  const std::size_t to = ByteOffset(shown, column + 1);
  SetLine(line_, std::string(shown.substr(0, from)) + std::string(shown.substr(to)), EndsWithReturn(line_));
  column_ = column;
}

void lwTextViewer::KeepCursorVisible() {
  if (line_ < top_) top_ = line_;
  if (line_ >= top_ + rows_) top_ = line_ - rows_ + 1;
  // The whole of the cursor's character is shown (a wide one needs both its cells).
  const Place place = CursorPlace();
  // In an area one column wide, the full width of a wide character would push left_ past its first
  // cell and make CursorColumn negative.
  const std::size_t width = std::min<std::size_t>(place.width, static_cast<std::size_t>(columns_));
  if (place.cell < left_) left_ = place.cell;
  // With 80 columns, a wide character at cell 79 ends at 81, so left_ becomes 1.
  if (place.cell + width > left_ + columns_) left_ = place.cell + width - columns_;
}

std::string lwTextViewer::Result() const { return lines_.Result(); }
