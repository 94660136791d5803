// The received request as plug-ins see it.
#include "lwServerRequest.h"

#include "lwHTMLText.h"

// Without a '?', find returns npos and substr keeps the whole target.
std::string lwServerRequest::Path() const { return Target.substr(0, Target.find('?')); }

std::string lwServerRequest::Query() const {
  std::size_t mark = Target.find('?');
  // A '?' at the very end also gives an empty query, since substr accepts a start equal to the
  // size.
  return mark == std::string::npos ? std::string{} : Target.substr(mark + 1);
}

std::optional<std::string> lwServerRequest::Header(std::string_view name) const {
  // Of repeated fields, the first in Headers wins.
  for (const auto& [fieldName, value] : Headers) {
    if (lw::detail::EqualsIgnoringCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

std::string lwServerRequest::AsString() const {
  std::string text = Method + " " + Target + " " + Version + "\r\n";
  for (const auto& [name, value] : Headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text += Body;
  return text;
}
