// The text rules of the checkout pages (see CheckoutText.h).
#include "CheckoutText.h"

namespace webcheckout {
namespace {

// Turns request and gateway texts into what the pages and error objects may show. A typed amount
// runs through NumberOfText into a DecimalNumber, whose digits AmountText and PaddedAmountText
// write out again without any floating-point rounding. The replace functions fill the page
// templates, and MaskSecrets uses ReplaceAll with the encoders further down to blank out each
// spelling of a secret. No function keeps state between calls.
bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool DecimalNumber::IsZero() const {
  // An empty fraction passes this test as well, so "0" and "0.00" are both zero.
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
  // The sign is consumed whether it is plus or minus, and only a minus sets the flag.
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
      // A second point ends the number too: "1.2.3" gives 1.2.
      break;
    }
  }
  // A sign or a point without a digit is no number at all.
  if (whole.empty() && fraction.empty()) return DecimalNumber{};

  DecimalNumber number;
  number.negative = negative;
  const auto firstSignificant = whole.find_first_not_of('0');
  // "007.50" keeps "7" and "50"; ".5" has no integer digits and becomes 0.5.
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
  // "12.50" has five characters and gets five spaces in front. The size test also keeps the
  // unsigned subtraction from wrapping on longer texts.
  if (text.size() < kNumberTextWidth) text.insert(0, kNumberTextWidth - text.size(), ' ');
  return text;
}

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Each source character is handled once, so the ampersand of an inserted reference is not
    // escaped again.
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
  // An empty marker would match at the same place forever, as the search position would not
  // advance.
  if (marker.empty()) return std::string(text);
  std::string result;
  std::size_t from = 0;
  for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, from)) {
    result.append(text.substr(from, at - from));
    result.append(value);
    // The position counts in the source text, not in the result, which is why a value containing
    // the marker cannot cause another replacement.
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

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Works byte by byte; the unsigned type keeps the shift and mask within the sixteen digits for
// bytes above 127. With upper-case digits "a b/c" gives "a+b%2Fc", or "a%20b%2Fc" without
// plusForSpace.
std::string PercentEncoded(std::string_view text, const char* digits, bool plusForSpace) {
  std::string encoded;
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      encoded += static_cast<char>(c);
    } else if (c == ' ' && plusForSpace) {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  return encoded;
}

// The slash is optional in JSON escaping, so the caller asks for both spellings: "a/b" stays as it
// is or becomes "a\/b".
std::string JsonEscaped(std::string_view text, bool escapeSlash) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    if (c == '/' && escapeSlash) {
      escaped += "\\/";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text, so a trailing "%4" is copied as it stands.
    // Decoding is a single pass: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() &&
        HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string masked(text);
  for (const std::string& secret : secrets) {
    // An unset secret has nothing to hide.
    if (secret.empty()) continue;
    // For many secrets several of these forms are equal; the repeated passes then just find
    // nothing left to replace.
    for (const std::string& form :
         {secret, PercentEncoded(secret, "0123456789ABCDEF", true), PercentEncoded(secret, "0123456789ABCDEF", false),
          PercentEncoded(secret, "0123456789abcdef", true), PercentEncoded(secret, "0123456789abcdef", false),
          JsonEscaped(secret, false), JsonEscaped(secret, true)}) {
      masked = ReplaceAll(masked, form, "***");
    }
  }
  return masked;
}

}  // namespace webcheckout
