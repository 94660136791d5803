// UTF-8 decoding and encoding as the console needs it: bad bytes become U+FFFD, one per byte,
// so nothing is dropped and decoding always moves forward.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lwUtf8 {
inline constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[position]; advances position past it (at least one byte).
char32_t Next(std::string_view text, std::size_t& position);
// Appends the UTF-8 form of a valid code point; nothing for an invalid one.
void Append(std::string& out, char32_t code);
bool IsValid(char32_t code);
// What a cell may show: control characters other than '\n', '\r' and '\t' become U+FFFD.
char32_t Printable(char32_t code);
std::u32string Decode(std::string_view text);
std::string Encode(std::u32string_view text);
}  // namespace lwUtf8
