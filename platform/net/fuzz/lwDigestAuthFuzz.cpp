// Authentication challenges from a server (WWW-Authenticate values, one per input line): they
// parse without fault, and an answer to any Digest challenge taken is one header value that
// cannot break the request's head.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lwDigestAuth.h"
#include "lwFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  while (!input.empty()) {
    const auto end = input.find('\n');
    values.emplace_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  for (const auto& value : values) (void)lw::detail::lwParseChallenges(value);
  lw::detail::lwDigestAuth digest;
  if (digest.Accept(values)) return 0;
  const std::string answer = digest.AuthorizationWith("GET", "/path?q", "user\"name", "pass", "cnonce");
  LW_FUZZ_CHECK(answer.rfind("Digest username=", 0) == 0);
  for (const char c : answer) LW_FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
  return 0;
}
