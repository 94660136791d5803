// lwForm's encoding on arbitrary pairs (NUL-separated: name, value, name, value...). The body
// may hold only the form's safe characters, and decoding it must give back every pair, in
// order, byte for byte: whatever a name or value holds, it cannot add, split or join pairs.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwForm.h"
#include "lwFuzzCheck.h"

namespace {

bool IsFormBodyChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '*' || c == '-' || c == '.' || c == '_' || c == '+' || c == '%' || c == '=' ||
         c == '&';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the encoder writes upper-case hex digits only
}

std::string Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      LW_FUZZ_CHECK(i + 2 < text.size());
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      LW_FUZZ_CHECK(high >= 0 && low >= 0);
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> DecodeBody(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (body.empty()) return pairs;
  while (true) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const auto equals = pair.find('=');
    LW_FUZZ_CHECK(equals != std::string_view::npos);
    LW_FUZZ_CHECK(pair.find('=', equals + 1) == std::string_view::npos);
    pairs.emplace_back(Decode(pair.substr(0, equals)), Decode(pair.substr(equals + 1)));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (true) {
    const auto nul = input.find('\0');
    parts.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  if (parts.size() % 2 != 0) parts.pop_back();  // a name without its value is left out

  lwForm form;
  for (size_t i = 0; i < parts.size(); i += 2) LW_FUZZ_CHECK(form.SetVar(parts[i], parts[i + 1]));
  const std::string body = form.Encode();
  for (const char c : body) LW_FUZZ_CHECK(IsFormBodyChar(static_cast<unsigned char>(c)));

  const auto decoded = DecodeBody(body);
  LW_FUZZ_CHECK(decoded.size() == form.Vars().size());
  for (size_t i = 0; i < decoded.size(); ++i) LW_FUZZ_CHECK(decoded[i] == form.Vars()[i]);
  return 0;
}
