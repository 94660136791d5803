// A sparse index of the lines of a text: it keeps where every 128th line starts (and a line
// start at least every 64 KiB), and finds the lines in between by scanning from there. A text
// of 100 MB of line feeds costs about 25 MB of index instead of gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class lwLineIndex {
 public:
  static constexpr std::size_t kLinesPerMark = 128;
  static constexpr std::size_t kBytesPerMark = 64 * 1024;

  // The text must outlive the index. Throws std::bad_alloc when the index does not fit.
  explicit lwLineIndex(std::string_view text);

  // Lines are separated by '\n'; a text without one is one line, an empty text one empty line.
  std::size_t Count() const { return count_; }
  // Line `line` (below Count()) without its '\n'.
  std::string_view Line(std::size_t line) const;
  // Lines first to first + count - 1 with the '\n' between them, as one piece of the text.
  std::string_view Lines(std::size_t first, std::size_t count) const;

 private:
  struct Mark {
    std::uint64_t line;
    std::uint64_t offset;
  };
  std::size_t StartOf(std::size_t line) const;
  std::size_t EndOf(std::size_t start) const;

  std::string_view text_;
  std::vector<Mark> marks_;
  std::size_t count_ = 1;
};
