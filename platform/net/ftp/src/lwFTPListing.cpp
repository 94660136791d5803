/*
 * Turns the raw bytes of a directory listing into printable entries. Add cuts the bytes at line
 * feeds and carries an unfinished line over to the next call in partial_, while AddLine filters,
 * formats and stores each whole line. Finish has to follow the last Add, or a last line without a
 * line feed is lost. The first limit passed fills problem_, and from then on Add and Finish return
 * false.
 */
#include "lwFTPListing.h"

#include <cctype>

namespace lw::detail {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Empty text is refused, so "size=" leaves the size at "-" and a bare "total " is kept as an
// entry.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "20261218130619[.sss]" as "2026-12-18 13:06:19"; blanks when absent or malformed.
std::string ModifiedText(std::string_view modify) {
  modify = modify.substr(0, modify.find('.'));
  // 19 blanks are as wide as a full date and time, which keeps the names in line.
  if (modify.size() != 14 || !AllDigits(modify)) return std::string(19, ' ');
  std::string text;
  text.append(modify.substr(0, 4)).append("-").append(modify.substr(4, 2)).append("-");
  text.append(modify.substr(6, 2)).append(" ").append(modify.substr(8, 2)).append(":");
  text.append(modify.substr(10, 2)).append(":").append(modify.substr(12, 2));
  return text;
}

// Text wider than the column is kept whole and shifts what follows; it is never cut.
std::string PadLeft(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string PadRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// "total 12", the block count some servers put before a LIST: not an entry.
bool IsTotalLine(std::string_view line) {
  return line.starts_with("total ") && AllDigits(line.substr(6));
}

// What an entry costs besides its text: the string in the vector, the spare room the vector
// keeps as it grows and the copy while it moves, and the heap block's own header.
constexpr size_t kEntryBookkeeping = 3 * sizeof(std::string) + 16;

// 2097152 becomes "2 MiB", while 1500000, not a whole multiple, becomes "1500000 bytes".
std::string SizeText(size_t bytes) {
  constexpr size_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<std::string> lwFormatMlsdEntry(std::string_view line) {
  const size_t blank = line.find(' ');
  // A blank at the very end leaves no name, so such a line gives no entry either.
  if (blank == std::string_view::npos || blank + 1 >= line.size()) return std::nullopt;
  std::string_view facts = line.substr(0, blank);
  const std::string_view name = line.substr(blank + 1);
  std::string type = "?";
  std::string size = "-";
  std::string modify;
  while (!facts.empty()) {
    const size_t end = facts.find(';');
    const std::string_view fact = facts.substr(0, end);
    facts = end == std::string_view::npos ? std::string_view{} : facts.substr(end + 1);
    // Only the first '=' splits a fact: "type=OS.unix=slink:/pub" gives the key "type" and a value
    // that still holds the second '=', which the link test below relies on.
    const size_t equals = fact.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = Lower(fact.substr(0, equals));
    const std::string_view value = fact.substr(equals + 1);
    if (key == "type") type = Lower(value);
    if (key == "size" && AllDigits(value)) size = std::string(value);
    if (key == "modify") modify = std::string(value);
  }
  if (type == "cdir" || type == "pdir") return std::nullopt;
  if (type == "os.unix=slink" || type.starts_with("os.unix=slink:")) type = "link";
  if (type == "dir") size = "-";
  return PadRight(type, 4) + " " + PadLeft(size, 12) + " " + ModifiedText(modify) + " " +
         std::string(name);
}

bool lwFTPListing::AddLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return true;
  std::optional<std::string> entry;
  if (format_ == Format::Mlsd) {
    entry = lwFormatMlsdEntry(line);
  } else if (!IsTotalLine(line)) {
    entry = std::string(line);
  }
  // A skipped line is a success and takes no place under the entry limit, though Add has already
  // counted its bytes.
  if (!entry) return true;
  if (entries_.size() >= entryLimit_) {
    problem_ = "a listing of more than " + std::to_string(entryLimit_) + " entries";
    return false;
  }
  // With a std::string of 32 bytes, an entry of 60 characters counts as 60 + 3 * 32 + 16 = 172
  // bytes.
  held_ += entry->size() + kEntryBookkeeping;
  if (held_ > byteLimit_) {
    problem_ = "a listing of more than " + SizeText(byteLimit_);
    return false;
  }
  entries_.push_back(std::move(*entry));
  return true;
}

bool lwFTPListing::Add(std::string_view bytes) {
  if (!problem_.empty()) return false;
  received_ += bytes.size();
  if (received_ > byteLimit_) {
    problem_ = "a listing of more than " + SizeText(byteLimit_);
    return false;
  }
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // Tested before the append, so partial_ never outgrows the limit however the data is cut. With
    // a limit of 10, 8 bytes held and 3 arriving are refused. A CR counts towards the length, the
    // line feed does not.
    if (partial_.size() + piece.size() > lineLimit_) {
      problem_ = "a listing line longer than " + std::to_string(lineLimit_) + " bytes";
      return false;
    }
    partial_.append(piece);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    const bool added = AddLine(partial_);
    partial_.clear();
    if (!added) return false;
  }
  return true;
}

bool lwFTPListing::Finish() {
  if (!problem_.empty()) return false;
  // When the data ended in a line feed partial_ is empty, and AddLine accepts that without adding
  // an entry.
  const bool added = AddLine(partial_);
  partial_.clear();
  return added;
}

}  // namespace lw::detail
