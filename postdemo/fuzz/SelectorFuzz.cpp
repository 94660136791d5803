// postdemo's method selector on arbitrary arguments: the raw-socket way runs exactly when the
// argument is "2" with blanks around it, and for nothing else (no other character, no NUL).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PostDemo.h"
#include "lwFuzzCheck.h"

namespace {

std::string_view TrimmedOf(std::string_view text, bool (*isBlank)(unsigned char)) {
  while (!text.empty() && isBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool IsSpace(unsigned char c) { return c == ' '; }
bool IsWhiteSpace(unsigned char c) { return std::isspace(c) != 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const bool rawSocket = SelectsRawSocket(argument);

  if (TrimmedOf(argument, IsSpace) == "2") LW_FUZZ_CHECK(rawSocket);
  if (rawSocket) LW_FUZZ_CHECK(TrimmedOf(argument, IsWhiteSpace) == "2");
  LW_FUZZ_CHECK(!SelectsRawSocket(std::nullopt));  // no argument means "1"
  return 0;
}
