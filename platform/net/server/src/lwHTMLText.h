// Text rules of the web server's pages: HTML escaping and form/percent decoding.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lw::detail {

// & < > " ' written as character references; every other byte unchanged.
std::string HtmlEscape(std::string_view text);
// The same, appended to `out`.
void AppendHtmlEscaped(std::string& out, std::string_view text);

// %XX escapes decoded (an escape that is not two hex digits stays as it is); with
// plusAsSpace, "+" becomes a space (form encoding), otherwise it stays.
std::string PercentDecode(std::string_view text, bool plusAsSpace);

// "a=1&b=x+y" as decoded pairs in order; empty parts are skipped, a part without "=" gives an
// empty value.
std::vector<std::pair<std::string, std::string>> DecodeFormPairs(std::string_view encoded);

// ASCII case-insensitive equality (header names, entry point names).
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace lw::detail
