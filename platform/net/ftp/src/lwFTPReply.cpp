/*
 * Reads single values out of reply texts and gives nothing, or an empty set for features, when the
 * text lacks the expected form. TakeNumber takes a bounded number off the front of a view and
 * leaves the rest for the next check, while WholeNumber wants digits from end to end. The feature
 * and SIZE parsers check the reply code themselves; those that take plain text leave that to the
 * caller.
 */
#include "lwFTPReply.h"

#include <array>
#include <cctype>
#include <charconv>

namespace lw::detail {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most max (no sign, at least one digit) at the start of text; the
// digits read are removed from text.
std::optional<unsigned> TakeNumber(std::string_view& text, unsigned max) {
  size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  // Five digits are enough for 65535, and 99999 still fits the unsigned value, so from_chars
  // cannot overflow here. On failure text stays as it was.
  if (digits == 0 || digits > 5) return std::nullopt;
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + digits, value);
  if (value > max) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// Six numbers h1,h2,h3,h4,p1,p2 at the start of text.
std::optional<uint16_t> PasvNumbersAt(std::string_view text) {
  std::array<unsigned, 6> numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != ',') return std::nullopt;
      text.remove_prefix(1);
    }
    const auto number = TakeNumber(text, 255);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  // A seventh number would mean this was not the address and port.
  if (!text.empty() && (text.front() == ',' || IsDigit(text.front()))) return std::nullopt;
  // The port comes high byte first: "10,0,0,5,19,137" gives 19 * 256 + 137 = 5001.
  const unsigned port = numbers[4] * 256 + numbers[5];
  if (port == 0) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// All of text as a decimal number that fits in 64 bits.
std::optional<uint64_t> WholeNumber(std::string_view text) {
  // The largest 64-bit value has 20 digits; a 20-digit number above it is caught by the error from
  // from_chars.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only text is folded, so the second argument must already be in lower case.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string lwFTPReply::Text() const {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

const std::string& lwFTPReply::FirstLine() const {
  // Static, so the reference returned for a reply without lines stays valid after the call.
  static const std::string kNone;
  return lines.empty() ? kNone : lines.front();
}

std::optional<uint16_t> lwParsePasvPort(std::string_view text) {
  // Skip the reply code, then try each place where a number starts.
  if (text.size() >= 3) text.remove_prefix(3);
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the first digit of a run is a start. Otherwise "1192,168,0,2,4,1", refused because 1192
    // is above 255, would be accepted from its second digit on.
    if (!IsDigit(text[i]) || (i > 0 && IsDigit(text[i - 1]))) continue;
    // Nor in the middle of a longer list of numbers.
    if (i > 1 && text[i - 1] == ',' && IsDigit(text[i - 2])) continue;
    // A failed try just moves on, so a lone digit earlier in the text does not hide the address
    // after it.
    if (auto port = PasvNumbersAt(text.substr(i))) return port;
  }
  return std::nullopt;
}

std::optional<uint16_t> lwParseEpsvPort(std::string_view text) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(open + 1);
  // Keeps the reads of rest[0] to rest[2] in range; what follows the port gets its own length
  // check below.
  if (rest.size() < 5) return std::nullopt;
  const char delimiter = rest[0];
  // RFC 2428: the delimiter is a printable character other than a digit.
  if (delimiter < 33 || delimiter > 126 || IsDigit(delimiter)) return std::nullopt;
  if (rest[1] != delimiter || rest[2] != delimiter) return std::nullopt;
  rest.remove_prefix(3);
  // For "(|||6446|)" rest is "6446|)" here, and TakeNumber leaves "|)" for the closing check.
  const auto port = TakeNumber(rest, 65535);
  if (!port || *port == 0) return std::nullopt;
  if (rest.size() < 2 || rest[0] != delimiter || rest[1] != ')') return std::nullopt;
  return static_cast<uint16_t>(*port);
}

std::optional<std::string> lwParseQuotedDirectory(std::string_view text) {
  const size_t open = text.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  std::string directory;
  // A quote followed by another adds one quote and skips both; a quote on its own ends the name.
  // So "a""b" in the reply gives a"b, and an empty pair of quotes gives an empty string, not
  // nothing.
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      directory += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      directory += '"';
      ++i;
    } else {
      return directory;
    }
  }
  return std::nullopt;  // no closing quote
}

std::set<std::string> lwParseFeatures(const lwFTPReply& reply) {
  std::set<std::string> features;
  // The first and last lines only frame the list, so a reply of fewer than three lines names no
  // features.
  if (reply.code != 211 || reply.lines.size() < 3) return features;
  for (size_t i = 1; i + 1 < reply.lines.size(); ++i) {
    std::string_view line = reply.lines[i];
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // Parameters are dropped: " REST STREAM" is stored as "REST".
    const size_t end = line.find(' ');
    std::string name(line.substr(0, end));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!name.empty()) features.insert(std::move(name));
  }
  return features;
}

std::optional<uint64_t> lwParseSizeReply(const lwFTPReply& reply) {
  if (reply.code != 213 || reply.lines.size() != 1) return std::nullopt;
  std::string_view line = reply.lines.front();
  // A hyphen in place of this blank marks the start of a multi-line reply, which is not accepted
  // as a size.
  if (line.size() < 5 || line[3] != ' ') return std::nullopt;
  line.remove_prefix(4);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return WholeNumber(line);
}

std::optional<uint64_t> lwParseTransferSize(std::string_view firstLine) {
  // Groups are tried from the right, so "(1048576 bytes)" is found before a "(1)" in the file
  // name. Stopping at close 0 matters: close - 1 would wrap round and start the search again from
  // the end.
  for (size_t close = firstLine.rfind(')'); close != std::string_view::npos && close > 0;
       close = firstLine.rfind(')', close - 1)) {
    const size_t open = firstLine.rfind('(', close);
    // With no opening parenthesis before this one, there is none for an earlier closing one
    // either, so the search can end.
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view inside = firstLine.substr(open + 1, close - open - 1);
    const size_t blank = inside.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view unit = inside.substr(blank + 1);
    if (!EqualsIgnoringCase(unit, "bytes") && !EqualsIgnoringCase(unit, "byte")) continue;
    if (auto size = WholeNumber(inside.substr(0, blank))) return size;
  }
  return std::nullopt;
}

}  // namespace lw::detail
