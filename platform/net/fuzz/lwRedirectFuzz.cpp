// Where a redirect leads, on arbitrary Location values: the input is the current address, a
// NUL, then the Location. A hop must lead to a valid http or https address whose request
// target a server can take as it is (URI characters only, no ".." segment left), never from
// https to http; no hop and no failure only for an empty Location.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lwFuzzCheck.h"
#include "lwRedirect.h"

using namespace lw::detail;

namespace {

bool IsUriText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

bool HasParentSegment(std::string_view path) {
  for (size_t at = 0; (at = path.find("/..", at)) != std::string_view::npos; ++at) {
    const size_t end = at + 3;
    if (end == path.size() || path[end] == '/' || path[end] == '?') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const lwURI current(input.substr(0, nul));
  if (!current.IsValid()) return 0;
  const std::string location(input.substr(nul + 1));
  for (const bool allowHttp : {false, true}) {
    std::optional<lwRedirectHop> hop;
    const lwFailure failure = lwNextHop(302, location, current, false, allowHttp, hop);
    if (failure) {
      LW_FUZZ_CHECK(failure.error == lwNetError::RedirectRefused && !hop);
      continue;
    }
    if (!hop) {
      LW_FUZZ_CHECK(location.empty());
      continue;
    }
    LW_FUZZ_CHECK(hop->next.IsValid());
    const std::string scheme = hop->next.Scheme();
    LW_FUZZ_CHECK(scheme == "http" || scheme == "https");
    if (!allowHttp && current.Scheme() == "https") LW_FUZZ_CHECK(scheme == "https");
    const std::string target = hop->next.Target();
    LW_FUZZ_CHECK(target.starts_with('/') && IsUriText(target));
    LW_FUZZ_CHECK(!HasParentSegment(target.substr(0, target.find('?'))));
  }
  return 0;
}
