// The field checks of responses.
#include "lwResponseFields.h"

#include "lwHTMLText.h"

namespace lw::detail {

// Stateless checks on single strings, which IsSendableField joins into one verdict. A name must be
// non-empty and made of allowed bytes throughout, while an empty value passes.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
                                    std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsSafeValue(std::string_view text) {
  // As a signed char, a byte from 128 up would be negative, fall below 32 and be refused.
  for (unsigned char c : text) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

bool IsReservedField(std::string_view name) {
  for (std::string_view reserved : {"Content-Type", "Content-Length", "Connection",
                                    "Transfer-Encoding", "Date", "Server"}) {
    if (EqualsIgnoringCase(name, reserved)) return true;
  }
  return false;
}

}  // namespace lw::detail
