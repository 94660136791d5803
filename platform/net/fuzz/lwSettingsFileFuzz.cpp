// The settings-file parser on any text: it accepts or refuses with a message, and never
// crashes or keeps a pair from a refused file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lwFuzzCheck.h"
#include "lwSettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> accepted = {"gatewayBaseUrl", "user", "password"};
  for (const std::vector<std::string>* names : {&accepted, static_cast<const std::vector<std::string>*>(nullptr)}) {
    lwSettingsFile settings;
    bool parsed = names ? settings.Parse(text, "fuzz.settings", *names) : settings.Parse(text, "fuzz.settings", {});
    if (!parsed) LW_FUZZ_CHECK(settings.Pairs().empty() && !settings.ErrorMessage().empty());
  }
  return 0;
}
