// postdemo's method selector on arbitrary arguments: the raw-socket way runs exactly when the
// argument is "2" with blanks (spaces) around it, and for nothing else (no tab, no NUL).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PostDemo.h"
#include "lwFuzzCheck.h"

namespace {

std::string_view WithoutBlanks(std::string_view text) {
  while (text.starts_with(' ')) text.remove_prefix(1);
  while (text.ends_with(' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  LW_FUZZ_CHECK(SelectsRawSocket(argument) == (WithoutBlanks(argument) == "2"));
  LW_FUZZ_CHECK(!SelectsRawSocket(std::nullopt));  // no argument means "1"
  return 0;
}
