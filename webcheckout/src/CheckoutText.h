// The text rules of the checkout pages: blank values, the number of a text with its decimals,
// the amount's text forms, HTML escaping and the few replacements the page templates need.
// Pure functions on texts, shared by the entry points and their tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webcheckout {

// A number read from a text, kept as its digits so that it carries exactly the decimals the
// text had: "12.50" stays 12.50 (two decimals), "12" has none.
struct DecimalNumber {
  bool negative = false;
  std::string whole = "0";  // integer digits without leading zeros ("0" for none)
  std::string fraction;     // the digits after the decimal point, as typed (may be empty)

  bool IsZero() const;
  bool IsPositive() const { return !negative && !IsZero(); }
};

// Blank: absent, empty, or only spaces, tabs, carriage returns and line feeds.
bool IsBlank(const std::optional<std::string>& value);
bool IsBlank(std::string_view value);
inline bool IsBlank(const std::string& value) { return IsBlank(std::string_view(value)); }
inline bool IsBlank(const char* value) { return IsBlank(std::string_view(value)); }

// The number a text begins with: leading blanks skipped, then an optional sign, digits and at
// most one decimal point, up to the first character that cannot continue the number. A text
// that does not begin with a number gives 0. "12abc" gives 12, "1,5" gives 1, " 12.50" gives
// 12.50.
DecimalNumber NumberOfText(std::string_view text);

// The amount text form: no sign for positive numbers, no group separators, the integer
// digits, then a point and the number's own decimals when it has any ("12", "12.5", "12.50").
std::string AmountText(const DecimalNumber& number);

// The number right-aligned in the default width of the number-to-text conversion: ten
// characters (for whole numbers and for numbers with decimals alike); longer texts are not
// cut.
std::string PaddedAmountText(const DecimalNumber& number);
inline constexpr std::size_t kNumberTextWidth = 10;

// "&", "<", ">" and '"' written as HTML character references; everything else unchanged.
std::string HtmlEscape(std::string_view text);

// A line feed after every comma (inside quoted texts too), for showing a JSON answer.
std::string LineFeedAfterCommas(std::string_view text);

// Every occurrence of `marker` in `text` replaced by `value` (texts inserted are not searched
// again).
std::string ReplaceAll(std::string_view text, std::string_view marker, std::string_view value);
// The first occurrence only; the text unchanged when the marker does not occur.
std::string ReplaceFirst(std::string_view text, std::string_view marker, std::string_view value);

// "%41" and the like decoded to their bytes ("+" stays); a "%" without two hex digits stays.
std::string PercentDecoded(std::string_view text);

// `text` with every secret replaced by "***": as it stands, percent-encoded (either case of hex
// digits, "+" or "%20" for a space) and JSON-escaped, the forms in which a peer that echoes a
// request would hand it back. Empty secrets are skipped.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace webcheckout
