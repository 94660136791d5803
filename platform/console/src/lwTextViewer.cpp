#include "lwTextViewer.h"

#include <algorithm>
#include <cstring>

#include "lwKey.h"
#include "lwUtf8.h"

namespace {

// The DEL character: a key code no text holds.
constexpr int kAsciiDelete = 0x7F;

// Byte offset of code point `column` in text (the end when the text is shorter).
std::size_t ByteOffset(std::string_view text, std::size_t column) {
  std::size_t position = 0;
  for (std::size_t i = 0; i < column && position < text.size(); ++i) lwUtf8::Next(text, position);
  return position;
}

}  // namespace

lwTextViewer::lwTextViewer(const std::string& text) : text_(text) {
  std::uint64_t start = 0;
  const char* data = text.data();
  for (;;) {
    const void* found = std::memchr(data + start, '\n', text.size() - start);
    if (found == nullptr) break;
    const auto end = static_cast<std::uint64_t>(static_cast<const char*>(found) - data);
    lines_.push_back({start, end - start, -1});
    start = end + 1;
  }
  lines_.push_back({start, text.size() - start, -1});
}

void lwTextViewer::SetArea(int rows, int columns) {
  rows_ = std::max(rows, 1);
  columns_ = std::max(columns, 1);
  KeepCursorVisible();
}

std::string_view lwTextViewer::LineText(std::size_t line) const {
  const Line& entry = lines_[line];
  if (entry.edited >= 0) return edited_[entry.edited];
  return std::string_view(text_).substr(entry.start, entry.length);
}

bool lwTextViewer::EndsWithReturn(std::size_t line) const {
  const std::string_view text = LineText(line);
  return !text.empty() && text.back() == '\r';
}

std::string_view lwTextViewer::Shown(std::size_t line) const {
  std::string_view text = LineText(line);
  if (EndsWithReturn(line)) text.remove_suffix(1);
  return text;
}

std::size_t lwTextViewer::LineLength(std::size_t line) const {
  const std::string_view text = Shown(line);
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size(); ++count) lwUtf8::Next(text, position);
  return count;
}

std::size_t lwTextViewer::CursorColumnInLine() const { return std::min(column_, LineLength(line_)); }

void lwTextViewer::SetLine(std::size_t line, std::string_view shown, bool withReturn) {
  std::string text(shown);
  if (withReturn) text += '\r';
  Line& entry = lines_[line];
  if (entry.edited < 0) {
    entry.edited = static_cast<std::int64_t>(edited_.size());
    edited_.push_back(std::move(text));
  } else {
    edited_[entry.edited] = std::move(text);
  }
  entry.length = edited_[entry.edited].size();
  changed_ = true;
}

std::u32string lwTextViewer::VisibleRow(int row) const {
  std::u32string out;
  const std::size_t line = top_ + static_cast<std::size_t>(row);
  if (row < 0 || line >= lines_.size()) return out;
  const std::string_view text = Shown(line);
  std::size_t position = ByteOffset(text, left_);
  while (position < text.size() && out.size() < static_cast<std::size_t>(columns_)) {
    const char32_t character = lwUtf8::Printable(lwUtf8::Next(text, position));
    out += (character == U'\t' || character == U'\r' || character == U'\n') ? U' ' : character;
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
      top_ -= std::min<std::size_t>(top_, rows_);
      MoveVertically(-page);
      break;
    case lwKey::PgDn:
      top_ = std::min(top_ + rows_, lines_.size() > static_cast<std::size_t>(rows_) ? lines_.size() - rows_ : 0);
      MoveVertically(page);
      break;
    case lwKey::Left: MoveLeft(); break;
    case lwKey::Right: MoveRight(); break;
    case lwKey::Home: column_ = 0; break;
    case lwKey::End: column_ = LineLength(line_); break;
    case lwKey::CtrlHome: line_ = 0, column_ = 0; break;
    case lwKey::CtrlEnd:
      line_ = lines_.size() - 1;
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
  const auto last = static_cast<std::int64_t>(lines_.size()) - 1;
  line_ = static_cast<std::size_t>(std::clamp(static_cast<std::int64_t>(line_) + lines, std::int64_t{0}, last));
}

void lwTextViewer::MoveLeft() {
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
  } else if (line_ + 1 < lines_.size()) {
    ++line_;
    column_ = 0;
  }
}

void lwTextViewer::Insert(char32_t character) {
  const std::string_view shown = Shown(line_);
  const std::size_t column = CursorColumnInLine();
  const std::size_t at = ByteOffset(shown, column);
  std::string text(shown.substr(0, at));
  lwUtf8::Append(text, character);
  text += shown.substr(at);
  SetLine(line_, text, EndsWithReturn(line_));
  column_ = column + 1;
}

void lwTextViewer::SplitLine() {
  const std::string_view shown = Shown(line_);
  const std::size_t at = ByteOffset(shown, CursorColumnInLine());
  const bool withReturn = EndsWithReturn(line_);
  const std::string head(shown.substr(0, at));
  const std::string tail(shown.substr(at));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(line_) + 1, Line{0, 0, -1});
  SetLine(line_, head, withReturn);
  SetLine(line_ + 1, tail, withReturn);
  ++line_;
  column_ = 0;
}

void lwTextViewer::JoinWithNext(std::size_t line) {
  const std::string joined = std::string(Shown(line)) + std::string(Shown(line + 1));
  const bool withReturn = EndsWithReturn(line + 1);
  SetLine(line, joined, withReturn);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line) + 1);
}

void lwTextViewer::Backspace() {
  const std::size_t column = CursorColumnInLine();
  if (column == 0) {
    if (line_ == 0) return;
    --line_;
    column_ = LineLength(line_);
    JoinWithNext(line_);
    return;
  }
  const std::string_view shown = Shown(line_);
  const std::size_t from = ByteOffset(shown, column - 1);
  const std::size_t to = ByteOffset(shown, column);
  SetLine(line_, std::string(shown.substr(0, from)) + std::string(shown.substr(to)), EndsWithReturn(line_));
  column_ = column - 1;
}

void lwTextViewer::Delete() {
  const std::size_t column = CursorColumnInLine();
  if (column == LineLength(line_)) {
    if (line_ + 1 < lines_.size()) JoinWithNext(line_);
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
  const std::size_t column = CursorColumnInLine();
  if (column < left_) left_ = column;
  if (column >= left_ + columns_) left_ = column - columns_ + 1;
}

std::string lwTextViewer::Result() const {
  if (!changed_) return text_;
  std::size_t size = lines_.size();
  for (const Line& line : lines_) size += line.length;
  std::string out;
  out.reserve(size);
  for (std::size_t line = 0; line < lines_.size(); ++line) {
    if (line > 0) out += '\n';
    out += LineText(line);
  }
  return out;
}
