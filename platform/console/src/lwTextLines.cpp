// Reading and editing the viewer's lines over runs of original lines and edited lines.
#include "lwTextLines.h"

#include <algorithm>

lwTextLines::lwTextLines(const std::string& text) : text_(text), index_(text) {
  runs_.push_back({0, index_.Count(), -1});
  Recount();
}

// Must follow each change to runs_, as RunOf searches runStarts_ and Count() returns the sum made
// here.
void lwTextLines::Recount() {
  runStarts_.resize(runs_.size());
  std::size_t line = 0;
  for (std::size_t run = 0; run < runs_.size(); ++run) {
    runStarts_[run] = line;
    line += runs_[run].count;
  }
  count_ = line;
}

std::size_t lwTextLines::RunOf(std::size_t line, std::size_t& offset) const {
  const auto after = std::upper_bound(runStarts_.begin(), runStarts_.end(), line);
  const auto run = static_cast<std::size_t>(after - runStarts_.begin()) - 1;
  offset = line - runStarts_[run];
  return run;
}

std::string_view lwTextLines::Line(std::size_t line) const {
  std::size_t offset = 0;
  const Run& run = runs_[RunOf(line, offset)];
  if (run.edited >= 0) return edited_[static_cast<std::size_t>(run.edited)];
  return index_.Line(run.first + offset);
}

std::size_t lwTextLines::Isolate(std::size_t line) {
  std::size_t offset = 0;
  const std::size_t at = RunOf(line, offset);
  const Run run = runs_[at];
  if (run.edited >= 0) return at;
  std::vector<Run> pieces;
  if (offset > 0) pieces.push_back({run.first, offset, -1});
  // Growing edited_ can move its strings, so a view got from Line must not be used after an edit.
  edited_.emplace_back(index_.Line(run.first + offset));
  pieces.push_back({0, 1, static_cast<std::int64_t>(edited_.size() - 1)});
  if (offset + 1 < run.count) pieces.push_back({run.first + offset + 1, run.count - offset - 1, -1});
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(at));
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(at), pieces.begin(), pieces.end());
  Recount();
  // The piece before the line, if there is one, pushes it one place on.
  return at + (offset > 0 ? 1 : 0);
}

void lwTextLines::Set(std::size_t line, std::string text) {
  const std::size_t run = Isolate(line);
  edited_[static_cast<std::size_t>(runs_[run].edited)] = std::move(text);
  changed_ = true;
}

void lwTextLines::Insert(std::size_t line, std::string text) {
  edited_.push_back(std::move(text));
  const Run run{0, 1, static_cast<std::int64_t>(edited_.size() - 1)};
  std::size_t at = runs_.size();
  if (line < count_) {
    std::size_t offset = 0;
    at = RunOf(line, offset);
    // Inside a run the new line needs a gap, so the run is split at `line` and the new run goes
    // just before it. At a run's start no split is needed.
    if (offset > 0) at = Isolate(line);
  }
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(at), run);
  Recount();
  changed_ = true;
}

void lwTextLines::Erase(std::size_t line) {
  const std::size_t run = Isolate(line);
  // The store keeps its slot; its memory goes back now.
  std::string().swap(edited_[static_cast<std::size_t>(runs_[run].edited)]);
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(run));
  Recount();
  changed_ = true;
}

std::string lwTextLines::Result() const {
  if (!changed_) return text_;
  // Starts with one byte per run for the '\n' between runs; the breaks inside a run come with the
  // index's text.
  std::size_t size = runs_.size();
  for (const Run& run : runs_) {
    size += run.edited >= 0 ? edited_[static_cast<std::size_t>(run.edited)].size() : index_.Lines(run.first, run.count).size();
  }
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (i > 0) out += '\n';
    const Run& run = runs_[i];
    if (run.edited >= 0) {
      out += edited_[static_cast<std::size_t>(run.edited)];
    } else {
      out += index_.Lines(run.first, run.count);
    }
  }
  return out;
}
