// The text rules of the checkout pages (see CheckoutText.h).
#include "CheckoutText.h"

namespace webcheckout {
namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool DecimalNumber::IsZero() const {
  return whole.find_first_not_of('0') == std::string::npos &&
         fraction.find_first_not_of('0') == std::string::npos;
}

bool IsBlank(std::string_view value) {
  for (char c : value) {
    if (!IsBlankChar(c)) return false;
  }
  return true;
}

bool IsBlank(const std::optional<std::string>& value) { return !value || IsBlank(std::string_view(*value)); }

DecimalNumber NumberOfText(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlankChar(text[at])) ++at;

  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';

  std::string whole, fraction;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (IsDigit(c)) {
      (point ? fraction : whole) += c;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // A sign or a point without a digit is no number at all.
  if (whole.empty() && fraction.empty()) return DecimalNumber{};

  DecimalNumber number;
  number.negative = negative;
  const auto firstSignificant = whole.find_first_not_of('0');
  number.whole = firstSignificant == std::string::npos ? "0" : whole.substr(firstSignificant);
  number.fraction = std::move(fraction);
  if (number.IsZero()) number.negative = false;  // -0 is 0
  return number;
}

std::string AmountText(const DecimalNumber& number) {
  std::string text = number.negative ? "-" : "";
  text += number.whole;
  if (!number.fraction.empty()) text += "." + number.fraction;
  return text;
}

std::string PaddedAmountText(const DecimalNumber& number) {
  std::string text = AmountText(number);
  if (text.size() < kNumberTextWidth) text.insert(0, kNumberTextWidth - text.size(), ' ');
  return text;
}

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string LineFeedAfterCommas(std::string_view text) {
  std::string broken;
  broken.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    broken += c;
    if (c == ',') broken += '\n';
  }
  return broken;
}

std::string ReplaceAll(std::string_view text, std::string_view marker, std::string_view value) {
  if (marker.empty()) return std::string(text);
  std::string result;
  std::size_t from = 0;
  for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, from)) {
    result.append(text.substr(from, at - from));
    result.append(value);
    from = at + marker.size();
  }
  result.append(text.substr(from));
  return result;
}

std::string ReplaceFirst(std::string_view text, std::string_view marker, std::string_view value) {
  const auto at = marker.empty() ? std::string_view::npos : text.find(marker);
  if (at == std::string_view::npos) return std::string(text);
  std::string result(text.substr(0, at));
  result.append(value);
  result.append(text.substr(at + marker.size()));
  return result;
}

}  // namespace webcheckout
