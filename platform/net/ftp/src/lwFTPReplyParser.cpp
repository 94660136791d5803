/*
 * Builds one reply from lines fed one at a time. Feed hands a line to StartReply while no
 * multi-line reply is open, and otherwise appends it until a line with the same code closes the
 * reply. Both kinds of failure go through Fail, which drops the partial reply, so Take belongs
 * after Complete and before the next Feed.
 */
#include "lwFTPReplyParser.h"

#include <utility>

namespace lw::detail {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "ddd" then the end, a blank or a hyphen; the first digit 1 to 5.
bool HasCode(std::string_view line) {
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return false;
  if (line[0] < '1' || line[0] > '5') return false;
  return line.size() == 3 || line[3] == ' ' || line[3] == '-';
}

int CodeOf(std::string_view line) {
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string Shown(std::string_view line) {
  constexpr size_t kShown = 80;
  std::string shown(line.substr(0, kShown));
  for (char& c : shown) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would turn
    // into '?' as well.
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  if (line.size() > kShown) shown += "...";
  return shown;
}

}  // namespace

lwFTPReplyParser::Step lwFTPReplyParser::Fail(Step step, std::string problem) {
  problem_ = std::move(problem);
  inReply_ = false;
  reply_ = {};
  return step;
}

lwFTPReplyParser::Step lwFTPReplyParser::StartReply(std::string_view line) {
  if (!HasCode(line)) return Fail(Step::Malformed, "not an FTP reply: \"" + Shown(line) + "\"");
  reply_ = {};
  reply_.code = CodeOf(line);
  reply_.lines.emplace_back(line);
  if (line.size() > 3 && line[3] == '-') {
    inReply_ = true;
    return Step::NeedMore;
  }
  return Step::Complete;
}

lwFTPReplyParser::Step lwFTPReplyParser::Feed(std::string_view line) {
  problem_.clear();
  if (!inReply_) return StartReply(line);
  // Checked before the line is stored: with a limit of 20, a 21st line fails even if it would have
  // closed the reply.
  if (reply_.lines.size() >= lineLimit_) {
    return Fail(Step::TooManyLines,
                "a reply of more than " + std::to_string(lineLimit_) + " lines");
  }
  reply_.lines.emplace_back(line);
  // The last line repeats the code followed by a blank (or nothing); "ddd-" lines are text.
  if (HasCode(line) && CodeOf(line) == reply_.code && (line.size() == 3 || line[3] == ' ')) {
    inReply_ = false;
    return Step::Complete;
  }
  return Step::NeedMore;
}

lwFTPReply lwFTPReplyParser::Take() { return std::exchange(reply_, {}); }

}  // namespace lw::detail
