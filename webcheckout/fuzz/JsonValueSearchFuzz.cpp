// Fuzz harness for the JSON value search of the gateway's answers, and for the number rule and
// the escaping that shape what the pages show. The first byte chooses the key's length; the
// rest splits into key and JSON text. The value found must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CheckoutText.h"
#include "JsonValueSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t keyLength = data[0] % 16 < input.size() ? data[0] % 16 : input.size();
  const std::string_view key = input.substr(0, keyLength);
  const std::string_view json = input.substr(keyLength);

  if (const auto value = webcheckout::GETJSONVALUE(json, key)) {
    if (value->size() > json.size() || json.find(*value) == std::string_view::npos) std::abort();
  }
  const auto number = webcheckout::NumberOfText(json);
  if (webcheckout::AmountText(number).empty()) std::abort();
  if (webcheckout::HtmlEscape(json).find_first_of("<>\"") != std::string::npos) std::abort();
  return 0;
}
