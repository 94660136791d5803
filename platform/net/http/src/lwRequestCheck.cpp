/*
 * Screens a caller's method and header fields, returning an empty failure when they pass and
 * InvalidRequest otherwise. Names and methods share one token test, and text that fails it is made
 * printable before it enters a message. A field is tested for its name, then its value, then
 * whether the client owns it.
 */
#include "lwRequestCheck.h"

#include <boost/beast/core/string.hpp>
#include <array>
#include <cctype>
#include <string>

namespace lw::detail {

namespace {

constexpr std::array<std::string_view, 10> kClientOwned = {
    "Host",       "Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive",
    "Proxy-Connection", "TE",      "Upgrade",           "Expect",     "Trailer"};

// What a name looks like in a message: printable, at most 64 characters.
std::string Shown(std::string_view name) {
  std::string shown;
  for (const char c : name.substr(0, 64))
    shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return shown;
}

}  // namespace

bool lwIsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // Passing a negative char to isalnum is undefined, so bytes from 0x80 up are made unsigned
    // first.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

lwFailure lwCheckMethod(std::string_view method) {
  if (lwIsToken(method)) return {};
  return lwFail(lwNetError::InvalidRequest, "the method \"" + Shown(method) + "\" is not a token");
}

bool lwIsClientOwnedField(std::string_view name) {
  // Field names ignore case, so "host" and "HOST" are caught as well.
  for (const auto owned : kClientOwned)
    if (boost::beast::iequals(name, owned)) return true;
  return false;
}

lwFailure lwCheckField(std::string_view name, std::string_view value) {
  if (!lwIsToken(name))
    return lwFail(lwNetError::InvalidRequest,
                  "the header field name \"" + Shown(name) + "\" is not a token");
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // stop at it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return lwFail(lwNetError::InvalidRequest,
                  "the value of the header field " + Shown(name) + " holds CR, LF or NUL");
  if (lwIsClientOwnedField(name))
    return lwFail(lwNetError::InvalidRequest,
                  "the header field " + Shown(name) +
                      " is written by the client from the request's body and connection");
  return {};
}

}  // namespace lw::detail
