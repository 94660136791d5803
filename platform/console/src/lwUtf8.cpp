/*
 * Converts between UTF-8 bytes and code points and replaces what cannot be shown. Decode goes
 * through the text with Next, which checks each sequence and moves one byte on after a bad one,
 * and passes each result to Printable. Encode sends each code point to Append, which skips invalid
 * ones. IsValid is the shared test for both directions: up to U+10FFFF and no surrogates.
 */
#include "lwUtf8.h"

namespace lwUtf8 {

bool IsValid(char32_t code) { return code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF); }

// position must be below text.size(), as the first byte is read without a check.
char32_t Next(std::string_view text, std::size_t& position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  int length = 0;
  char32_t code = 0;
  char32_t smallest = 0;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    ++position;
    return kReplacement;
  }
  if (position + length > text.size()) {
    ++position;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[position + i]);
    // Only the lead byte is given up, so the byte that broke the sequence is read afresh: C3 41
    // gives U+FFFD and then 'A'.
    if ((next & 0xC0) != 0x80) {
      ++position;
      return kReplacement;
    }
    // Each following byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    code = (code << 6) | (next & 0x3F);
  }
  // Catches what the lead byte lets through: E0 80 80 gives 0, below 0x800, and ED A0 80 gives the
  // surrogate D800.
  if (code < smallest || !IsValid(code)) {
    ++position;
    return kReplacement;
  }
  position += length;
  return code;
}

void Append(std::string& out, char32_t code) {
  if (!IsValid(code)) return;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // U+00E9 becomes C3 A9: the upper bits go in the lead, the lower six in the next byte.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

char32_t Printable(char32_t code) {
  if (code == '\n' || code == '\r' || code == '\t') return code;
  if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) return kReplacement;
  return code;
}

std::u32string Decode(std::string_view text) {
  std::u32string out;
  // Each code point uses at least one byte, so this is enough room.
  out.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) out += Printable(Next(text, position));
  return out;
}

std::string Encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t code : text) Append(out, code);
  return out;
}

}  // namespace lwUtf8
