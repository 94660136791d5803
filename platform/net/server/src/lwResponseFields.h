// Which fields of a plug-in's response the server may send: the checks both HTTP/1.1 and HTTP/2
// make, so that a field can neither break the head nor repeat one the server writes itself.
#pragma once

#include <string_view>

namespace lw::detail {

// A field name is an RFC 9110 token.
bool IsToken(std::string_view text);
// A field value may hold visible characters, spaces and tabs, and bytes from 128 up; no
// control character (CR and LF would start a field or a response of their own).
bool IsSafeValue(std::string_view text);
// Fields the server writes itself; a plug-in cannot set or repeat them.
bool IsReservedField(std::string_view name);
// A plug-in's field that may go out: a token name, a safe value, not reserved.
inline bool IsSendableField(std::string_view name, std::string_view value) {
  return IsToken(name) && IsSafeValue(value) && !IsReservedField(name);
}

}  // namespace lw::detail
