// The conditional and range rules of static files (RFC 9110, sections 13 and 14), for one range:
// a request for several is answered with the whole file, which the RFC allows.
#include "lwStaticFile.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace lw::detail {
namespace {

// Strips spaces and tabs only. The result is a view into the caller's text, so it must not outlive
// that text.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole text must be decimal digits that fit 64 bits. from_chars takes no sign or leading
// space here and reports overflow, so "", "+5", "5x" and a 30-digit number all come back absent.
std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "*" or a list of entity tags. If-None-Match compares weakly (W/ prefixes ignored), If-Match
// strongly (a weak tag never matches).
enum class Comparison { Weak, Strong };
bool MatchesAny(std::string_view list, std::string_view etag, Comparison comparison) {
  if (Trimmed(list) == "*") return true;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view tag = Trimmed(list.substr(0, comma));
    if (tag.substr(0, 2) == "W/" && comparison == Comparison::Weak) tag.remove_prefix(2);
    if (tag == etag) return true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

// Both ends are inclusive, as in the header field, so the length is last - first + 1 and a span
// cannot be empty.
struct Span {
  uint64_t first;
  uint64_t last;
};

// Ignore leads to the whole file with 200, Unsatisfiable to 416, Satisfiable to 206. The span is
// filled in only for Satisfiable.
enum class RangeResult { Ignore, Unsatisfiable, Satisfiable };

// "bytes=first-last", "bytes=first-" or "bytes=-suffix"; anything else is ignored.
RangeResult ParseRange(std::string_view field, uint64_t size, Span& span) {
  field = Trimmed(field);
  if (field.substr(0, 6) != "bytes=") return RangeResult::Ignore;
  std::string_view bounds = Trimmed(field.substr(6));
  if (bounds.find(',') != std::string_view::npos) return RangeResult::Ignore;
  std::size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return RangeResult::Ignore;
  std::string_view firstText = Trimmed(bounds.substr(0, dash));
  std::string_view lastText = Trimmed(bounds.substr(dash + 1));
  if (firstText.empty()) {
    auto suffix = Number(lastText);
    if (!suffix) return RangeResult::Ignore;
    if (*suffix == 0 || size == 0) return RangeResult::Unsatisfiable;
    // For 1000 bytes, "bytes=-200" gives 800 to 999. A suffix longer than the file, such as 5000,
    // gives 0 to 999 instead of wrapping below zero.
    span = {*suffix >= size ? 0 : size - *suffix, size - 1};
    return RangeResult::Satisfiable;
  }
  auto first = Number(firstText);
  if (!first) return RangeResult::Ignore;
  // An open end such as "bytes=900-" stays at the maximum until it is cut to the file's last byte
  // below.
  uint64_t last = std::numeric_limits<uint64_t>::max();
  if (!lastText.empty()) {
    auto parsed = Number(lastText);
    // A reversed range such as "bytes=5-2" is malformed, not out of bounds: the client gets the
    // whole file and no 416.
    if (!parsed || *parsed < *first) return RangeResult::Ignore;
    last = *parsed;
  }
  // This also catches an empty file, so size - 1 below cannot wrap. For 1000 bytes, "bytes=1000-"
  // stops here, while "bytes=900-2000" becomes 900 to 999.
  if (*first >= size) return RangeResult::Unsatisfiable;
  span = {*first, std::min(last, size - 1)};
  return RangeResult::Satisfiable;
}

// A 64-bit value needs at most 16 hex digits, so the conversion always fits the buffer.
void AppendHex(std::string& text, uint64_t value) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
}

}  // namespace

// Files' times repeat from request to request: the last one is kept per thread.
std::string HttpDateOf(std::time_t when) {
  thread_local std::time_t lastWhen = -1;
  thread_local std::string lastText;
  // The empty text marks a thread's first call; without that test, a time of -1 would match the
  // initial value and return nothing.
  if (when != lastWhen || lastText.empty()) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    lastText = text;
    lastWhen = when;
  }
  return lastText;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  text = Trimmed(text);
  // strptime needs a terminated string, which a view does not promise.
  std::string copy(text);
  std::tm parts{};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  // Stopping before the terminator means that something follows the date, and the whole text is
  // refused.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return timegm(&parts);
}

FileAnswer AnswerForFile(const FileConditions& conditions, uint64_t size, std::time_t modified) {
  FileAnswer answer;
  answer.etag.reserve(40);
  answer.etag += '"';
  AppendHex(answer.etag, static_cast<uint64_t>(modified));
  answer.etag += '-';
  AppendHex(answer.etag, size);
  answer.etag += '"';
  answer.lastModified = HttpDateOf(modified);
  answer.length = size;

  // The order of RFC 9110, 13.2.2: the preconditions (If-Match, or If-Unmodified-Since without
  // it; a date that does not parse is ignored), then If-None-Match, or If-Modified-Since
  // without it, then the range.
  bool failed = false;
  if (!conditions.ifMatch.empty()) {
    failed = !MatchesAny(conditions.ifMatch, answer.etag, Comparison::Strong);
  } else if (!conditions.ifUnmodifiedSince.empty()) {
    auto since = ParseHttpDate(conditions.ifUnmodifiedSince);
    failed = since && modified > *since;
  }
  if (failed) {
    answer.status = 412;
    answer.length = 0;
    return answer;
  }
  if (!conditions.ifNoneMatch.empty()) {
    if (MatchesAny(conditions.ifNoneMatch, answer.etag, Comparison::Weak)) answer.status = 304;
  } else if (!conditions.ifModifiedSince.empty()) {
    auto since = ParseHttpDate(conditions.ifModifiedSince);
    if (since && modified <= *since) answer.status = 304;
  }
  if (answer.status == 304) {
    answer.length = 0;
    return answer;
  }

  if (conditions.range.empty()) return answer;
  // If-Range: the range only while the file is still the one the client has part of.
  if (!conditions.ifRange.empty() && Trimmed(conditions.ifRange) != answer.etag &&
      Trimmed(conditions.ifRange) != answer.lastModified) {
    return answer;
  }
  Span span{};
  switch (ParseRange(conditions.range, size, span)) {
    case RangeResult::Ignore:
      return answer;
    case RangeResult::Unsatisfiable:
      answer.status = 416;
      answer.length = 0;
      answer.contentRange = "bytes */" + std::to_string(size);
      return answer;
    case RangeResult::Satisfiable:
      answer.status = 206;
      answer.offset = span.first;
      answer.length = span.last - span.first + 1;
      answer.contentRange = "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" +
                            std::to_string(size);
      return answer;
  }
  return answer;
}

}  // namespace lw::detail
