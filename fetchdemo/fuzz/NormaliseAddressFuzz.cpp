// fetchdemo's address normalisation on arbitrary arguments, and the client's address parser on
// what it hands on. The result is the argument with the blanks (spaces) around it removed, with
// "http://" put in front unless it starts with one of the four web prefixes (compared on the
// lower-cased start; the address itself is not changed); a second pass changes nothing, and
// whatever the parser accepts from it is http or https.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "FetchDemo.h"
#include "lwFuzzCheck.h"
#include "lwURI.h"

namespace {

bool HasWebPrefix(std::string_view address) {
  std::string start(address.substr(0, 8));
  std::transform(start.begin(), start.end(), start.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return start.starts_with("http://") || start.starts_with("http:\\\\") ||
         start.starts_with("https://") || start.starts_with("https:\\\\");
}

std::string_view WithoutBlanks(std::string_view text) {
  while (text.starts_with(' ')) text.remove_prefix(1);
  while (text.ends_with(' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const std::string address = NormaliseAddress(argument);

  const std::string trimmed(WithoutBlanks(argument));
  LW_FUZZ_CHECK(address == (HasWebPrefix(trimmed) ? trimmed : "http://" + trimmed));
  LW_FUZZ_CHECK(NormaliseAddress(address) == address);

  const lwURI uri(address);
  if (uri.IsValid()) LW_FUZZ_CHECK(uri.Scheme() == "http" || uri.Scheme() == "https");
  return 0;
}
