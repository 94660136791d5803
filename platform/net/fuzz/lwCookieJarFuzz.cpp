// The cookie jar on arbitrary Set-Cookie lines (one per input line, each from an origin the
// line's first byte picks): whatever the lines hold, the jar keeps within its bounds and the
// Cookie field it builds holds no byte that could break a request's head.
#include <cstdint>
#include <string>
#include <string_view>

#include "lwCookieDate.h"
#include "lwCookieJar.h"
#include "lwFuzzCheck.h"
#include "lwURI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lwURI kOrigins[] = {lwURI("http://example.com/a/b"), lwURI("https://www.example.com/"),
                                   lwURI("http://127.0.0.1:8080/x/y/z"), lwURI("https://a.github.io/p")};
  std::string_view input(reinterpret_cast<const char*>(data), size);
  lwCookieJar jar;
  while (!input.empty()) {
    const auto end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) continue;
    const lwURI& from = kOrigins[static_cast<unsigned char>(line[0]) % 4];
    line.remove_prefix(1);
    jar.SetCookie(from, line);
    (void)lw::detail::lwParseCookieDate(line);
  }
  LW_FUZZ_CHECK(jar.Size() <= lwCookieJar::kCookies);
  for (const auto& cookie : jar.Cookies()) {
    LW_FUZZ_CHECK(cookie.name.size() + cookie.value.size() <= lwCookieJar::kCookieBytes);
    LW_FUZZ_CHECK(!cookie.name.empty());
  }
  for (const auto& to : kOrigins) {
    const std::string header = jar.CookieHeader(to);
    for (const char c : header) LW_FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
  }
  return 0;
}
