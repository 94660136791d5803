/*
 * Turns loosely written date text into seconds since 1970. The text is cut at delimiter
 * characters, and each token fills the first still empty field it fits, tried in the order time,
 * day, month, year. Tokens that fit nothing, such as "Wed" or "GMT", are passed over. The result
 * is absent when a field was never filled or is out of range.
 */
#include "lwCookieDate.h"

#include <array>
#include <cctype>
#include <ctime>
#include <string>

namespace lw::detail {

namespace {

// The colon (0x3a) is left out of these ranges, so "10:18:14" stays one token for ReadTime.
bool IsDelimiter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == 0x09 || (u >= 0x20 && u <= 0x2f) || (u >= 0x3b && u <= 0x40) ||
         (u >= 0x5b && u <= 0x60) || (u >= 0x7b && u <= 0x7e);
}

// 1*max DIGIT at the start of the token, then anything not a digit: the value, else absent.
std::optional<int> LeadingNumber(std::string_view token, size_t least, size_t most) {
  size_t digits = 0;
  while (digits < token.size() && std::isdigit(static_cast<unsigned char>(token[digits]))) ++digits;
  // "2021" has four digits, so it fails as a day (1 to 2) and is then taken as a year (2 to 4).
  // The bound also keeps std::stoi from overflowing.
  if (digits < least || digits > most) return std::nullopt;
  return std::stoi(std::string(token.substr(0, digits)));
}

// hms-time = 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT, then anything.
bool ReadTime(std::string_view token, int& hour, int& minute, int& second) {
  int parts[3];
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t digits = 0;
    while (at + digits < token.size() && std::isdigit(static_cast<unsigned char>(token[at + digits]))) ++digits;
    if (digits < 1 || digits > 2) return false;
    parts[i] = std::stoi(std::string(token.substr(at, digits)));
    at += digits;
    if (i < 2) {
      if (at >= token.size() || token[at] != ':') return false;
      ++at;
    }
  }
  if (at < token.size() && std::isdigit(static_cast<unsigned char>(token[at]))) return false;
  hour = parts[0];
  minute = parts[1];
  second = parts[2];
  return true;
}

int MonthOf(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only the first three letters count, so "Jun" and "June" both give 6; 0 means no month.
  if (token.size() < 3) return 0;
  std::string prefix;
  for (int i = 0; i < 3; ++i) prefix += static_cast<char>(std::tolower(static_cast<unsigned char>(token[i])));
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (prefix == kMonths[i]) return static_cast<int>(i) + 1;
  return 0;
}

}  // namespace

std::optional<int64_t> lwParseCookieDate(std::string_view text) {
  std::optional<int> hour, minute, second, day, month, year;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsDelimiter(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !IsDelimiter(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    at = end;
    if (token.empty()) continue;
    int h, m, s;
    if (!hour && ReadTime(token, h, m, s)) {
      hour = h, minute = m, second = s;
    } else if (auto d = !day ? LeadingNumber(token, 1, 2) : std::nullopt; d) {
      day = d;
    } else if (int mo = !month ? MonthOf(token) : 0; mo) {
      month = mo;
    } else if (auto y = !year ? LeadingNumber(token, 2, 4) : std::nullopt; y) {
      year = y;
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int fullYear = *year;
  // 94 becomes 1994 and 21 becomes 2021. A three-digit year stays as it is and fails the 1601 test
  // below.
  if (fullYear >= 70 && fullYear <= 99) fullYear += 1900;
  else if (fullYear >= 0 && fullYear <= 69) fullYear += 2000;
  if (*day < 1 || *day > 31 || fullYear < 1601 || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  // tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so the machine's
  // time zone has no effect.
  std::tm parts{};
  parts.tm_year = fullYear - 1900;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  return static_cast<int64_t>(timegm(&parts));
}

}  // namespace lw::detail
