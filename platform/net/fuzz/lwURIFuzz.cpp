// lwURI on arbitrary addresses. A valid address must give parts the client can put on the
// wire as they are (a target of URI characters, a port in range, a Host header without
// breaks), parse again to the same parts from its own text, keep credentials out of
// Redacted(), and mean the same when the slashes before its query are written as backslashes,
// as browsers read web addresses. The bytes after the first NUL are a query variable to add.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "lwFuzzCheck.h"
#include "lwURI.h"

namespace {

bool IsUriText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c > 0x20 && c < 0x7f && c != '\\'; });
}

bool IsWebScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

void CheckValidParts(const lwURI& uri) {
  const std::string scheme = uri.Scheme();
  LW_FUZZ_CHECK(!scheme.empty() && scheme == LowerCase(scheme));
  LW_FUZZ_CHECK(!uri.Host().empty());
  const std::string target = uri.Target();
  LW_FUZZ_CHECK(target.starts_with('/'));
  LW_FUZZ_CHECK(IsUriText(target));
  LW_FUZZ_CHECK(target.find('#') == std::string::npos);
  const std::string hostHeader = uri.HostHeader();
  LW_FUZZ_CHECK(!hostHeader.empty() && IsUriText(hostHeader));
  if (uri.HasExplicitPort()) LW_FUZZ_CHECK(uri.Port() != 0);
  if (IsWebScheme(scheme)) LW_FUZZ_CHECK(uri.Port() != 0);
  LW_FUZZ_CHECK(uri.InvalidReason().empty());
  if (uri.HasUserInfo()) LW_FUZZ_CHECK(uri.Redacted().find("//***@") != std::string::npos);
}

void CheckSameParts(const lwURI& a, const lwURI& b) {
  LW_FUZZ_CHECK(a.IsValid() == b.IsValid());
  if (!a.IsValid()) return;
  LW_FUZZ_CHECK(a.Scheme() == b.Scheme());
  LW_FUZZ_CHECK(a.Host() == b.Host());
  LW_FUZZ_CHECK(a.Port() == b.Port());
  LW_FUZZ_CHECK(a.Target() == b.Target());
  LW_FUZZ_CHECK(a.HostHeader() == b.HostHeader());
  LW_FUZZ_CHECK(a.HasUserInfo() == b.HasUserInfo());
}

// The address with every slash between the scheme's colon and the query or fragment written
// as a backslash; empty when the scheme is not one that reads backslashes as slashes.
std::string WithBackslashes(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || !IsWebScheme(LowerCase(address.substr(0, colon))))
    return {};
  std::string text(address);
  const auto end = std::min(text.find_first_of("?#", colon), text.size());
  std::replace(text.begin() + static_cast<std::ptrdiff_t>(colon),
               text.begin() + static_cast<std::ptrdiff_t>(end), '/', '\\');
  return text;
}

void CheckSetVar(lwURI uri, std::string_view name, std::string_view value) {
  const bool wasValid = uri.IsValid();
  const std::string before = uri.Target();
  LW_FUZZ_CHECK(uri.SetVar(name, value) == wasValid);
  if (!wasValid) return;
  const std::string after = uri.Target();
  LW_FUZZ_CHECK(after.size() > before.size() && after.starts_with(before));
  LW_FUZZ_CHECK(IsUriText(after));
  CheckSameParts(uri, lwURI(uri.ToString()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view address = input.substr(0, nul);

  const lwURI uri(address);
  if (!uri.IsValid()) {
    LW_FUZZ_CHECK(!uri.InvalidReason().empty());
    LW_FUZZ_CHECK(uri.Redacted() == "(invalid address)");
    return 0;
  }
  CheckValidParts(uri);
  CheckSameParts(uri, lwURI(uri.ToString()));
  const std::string backslashed = WithBackslashes(address);
  if (!backslashed.empty()) CheckSameParts(uri, lwURI(backslashed));

  if (nul != std::string_view::npos) {
    const std::string_view variable = input.substr(nul + 1);
    const auto equals = variable.find('=');
    CheckSetVar(uri, variable.substr(0, equals),
                equals == std::string_view::npos ? "" : variable.substr(equals + 1));
  }
  return 0;
}
