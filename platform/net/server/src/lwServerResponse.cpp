// The response a handler builds.
#include "lwServerResponse.h"

void lwServerResponse::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [fieldName, fieldValue] : Headers) {
    // Case counts here: "retry-after" set after "Retry-After" is appended as a second field, not
    // replaced.
    if (fieldName == name) {
      fieldValue = value;
      return;
    }
  }
  Headers.emplace_back(name, value);
}
