// The lines of the viewer's text while it is edited: runs of lines still as in the original
// text (read through its sparse index, never copied) and single edited lines in a store of
// their own. Memory grows with the edits, not with the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lwLineIndex.h"

class lwTextLines {
 public:
  // The text must outlive this object. Throws std::bad_alloc when the index does not fit.
  explicit lwTextLines(const std::string& text);

  std::size_t Count() const { return count_; }
  // Line `line` (below Count()) without its '\n'.
  std::string_view Line(std::size_t line) const;
  void Set(std::size_t line, std::string text);
  // Inserts a line before `line` (Count(): after the last one).
  void Insert(std::size_t line, std::string text);
  void Erase(std::size_t line);

  // The lines joined with '\n': the text given when nothing was changed.
  std::string Result() const;

 private:
  // A run of original lines, or (edited >= 0) one line of edited_.
  struct Run {
    std::size_t first;  // original line number
    std::size_t count;
    std::int64_t edited;
  };
  // The run holding document line `line`, and that line's place in it.
  std::size_t RunOf(std::size_t line, std::size_t& offset) const;
  // Makes line its own edited run; returns the run's index.
  std::size_t Isolate(std::size_t line);
  void Recount();

  const std::string& text_;
  lwLineIndex index_;
  std::vector<Run> runs_;
  std::vector<std::size_t> runStarts_;  // first document line of each run
  std::vector<std::string> edited_;
  std::size_t count_ = 0;
  bool changed_ = false;
};
