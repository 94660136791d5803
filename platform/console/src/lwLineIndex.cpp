// Building and reading the viewer's sparse line index.
#include "lwLineIndex.h"

#include <algorithm>
#include <cstring>

lwLineIndex::lwLineIndex(std::string_view text) : text_(text) {
  marks_.push_back({0, 0});
  const char* data = text.data();
  std::size_t start = 0;
  for (;;) {
    const void* found = std::memchr(data + start, '\n', text.size() - start);
    if (found == nullptr) break;
    start = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
    const Mark& last = marks_.back();
    if (count_ - last.line >= kLinesPerMark || start - last.offset >= kBytesPerMark) marks_.push_back({count_, start});
    ++count_;
  }
  marks_.shrink_to_fit();
}

std::size_t lwLineIndex::StartOf(std::size_t line) const {
  const auto after = std::upper_bound(marks_.begin(), marks_.end(), line,
                                      [](std::size_t wanted, const Mark& mark) { return wanted < mark.line; });
  const Mark& mark = *(after - 1);
  std::size_t start = mark.offset;
  // At most kLinesPerMark line feeds within kBytesPerMark bytes lie between the mark and the line.
  for (std::size_t skipped = mark.line; skipped < line; ++skipped) start = EndOf(start) + 1;
  return start;
}

std::size_t lwLineIndex::EndOf(std::size_t start) const {
  const void* found = std::memchr(text_.data() + start, '\n', text_.size() - start);
  return found == nullptr ? text_.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
}

std::string_view lwLineIndex::Line(std::size_t line) const {
  const std::size_t start = StartOf(line);
  return text_.substr(start, EndOf(start) - start);
}

// count must be at least 1, since the piece ends with line first + count - 1.
std::string_view lwLineIndex::Lines(std::size_t first, std::size_t count) const {
  const std::size_t start = StartOf(first);
  const std::size_t lastStart = StartOf(first + count - 1);
  return text_.substr(start, EndOf(lastStart) - start);
}
