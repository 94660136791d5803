// fetchdemo's address normalisation on arbitrary arguments, and the client's address parser on
// what it hands on. The result is the argument with the blanks around it removed, with
// "http://" put in front unless it already starts with one of the four web prefixes; it is
// unchanged by a second pass, and whatever the parser accepts from it is http or https.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "FetchDemo.h"
#include "lwFuzzCheck.h"
#include "lwURI.h"

namespace {

bool HasWebPrefix(std::string_view address) {
  std::string start(address.substr(0, 8));
  std::transform(start.begin(), start.end(), start.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return start.starts_with("http://") || start.starts_with("http:\\\\") ||
         start.starts_with("https://") || start.starts_with("https:\\\\");
}

bool IsWhiteSpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

// The address the argument trims to: a middle part of it, with only white space cut off each
// side and no space left at either end.
void CheckTrimmed(std::string_view argument, std::string_view address) {
  const auto at = argument.find(address);
  LW_FUZZ_CHECK(at != std::string_view::npos);
  LW_FUZZ_CHECK(IsWhiteSpace(argument.substr(0, at)));
  LW_FUZZ_CHECK(IsWhiteSpace(argument.substr(at + address.size())));
  LW_FUZZ_CHECK(!address.starts_with(' ') && !address.ends_with(' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const std::string address = NormaliseAddress(argument);

  LW_FUZZ_CHECK(HasWebPrefix(address));
  if (address.starts_with("http://") && !HasWebPrefix(address.substr(7)) &&
      argument.find(address) == std::string::npos) {
    CheckTrimmed(argument, std::string_view(address).substr(7));  // the prefix was added
  } else {
    CheckTrimmed(argument, address);  // the address kept its own prefix, unchanged
  }
  LW_FUZZ_CHECK(NormaliseAddress(address) == address);

  const lwURI uri(address);
  if (uri.IsValid()) LW_FUZZ_CHECK(uri.Scheme() == "http" || uri.Scheme() == "https");
  return 0;
}
