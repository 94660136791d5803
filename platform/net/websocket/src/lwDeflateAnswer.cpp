// The check of a server's permessage-deflate answer against the client's offer.
#include "lwDeflateAnswer.h"

#include <charconv>
#include <set>
#include <vector>

namespace lw::detail {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Gives at least one part, even for empty text, so front() on the result is valid. Empty parts are
// kept: "a;;b" gives three. The parts are views into the text.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(Trimmed(text.substr(0, at)));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A window size of 8 to 15, possibly quoted (RFC 7692 7.1.2: a token or a quoted string).
bool WindowBits(std::string_view value, int& bits) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bits);
  // The number must take up the whole value, so "12x" fails, and the length bound refuses padded
  // forms such as "015".
  return error == std::errc() && end == value.data() + value.size() && value.size() <= 2 && bits >= 8 && bits <= 15;
}

}  // namespace

// Splits at commas into extensions, then the single one left at semicolons into its name and
// parameters, and returns the first objection found.
std::string lwCheckDeflateAnswer(std::string_view extensions, const lwDeflateOffer& offer) {
  std::vector<std::string_view> named;
  for (std::string_view extension : Split(extensions, ',')) {
    // Empty list elements don't count, so ", permessage-deflate" still names one extension.
    if (!extension.empty()) named.push_back(extension);
  }
  if (named.empty()) return {};
  if (named.size() > 1) return "the server chose more than the one extension offered";
  const std::vector<std::string_view> parts = Split(named.front(), ';');
  if (parts.front() != "permessage-deflate") return "the server chose an extension the client did not offer";
  std::set<std::string_view> seen;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // Without '=' the position is npos, and the whole part is the name.
    const auto equals = parts[i].find('=');
    const std::string_view name = Trimmed(parts[i].substr(0, equals));
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? Trimmed(parts[i].substr(equals + 1)) : std::string_view();
    // A repeated parameter is refused even when both values agree.
    if (!seen.insert(name).second) return "permessage-deflate names " + std::string(name) + " twice";
    int bits = 0;
    if (name == "server_no_context_takeover" || name == "client_no_context_takeover") {
      if (hasValue) return std::string(name) + " takes no value";
    } else if (name == "server_max_window_bits") {
      // Beast's compressor cannot use 8 (zlib takes it as 9), so its inflater cannot either.
      if (!hasValue || !WindowBits(value, bits) || bits < 9)
        return "server_max_window_bits must be 9 to 15, not \"" + std::string(value.substr(0, 20)) + "\"";
    } else if (name == "client_max_window_bits") {
      // With an offer of 12, an answer of 12 passes and 13 is refused. The order matters: bits is
      // compared only after WindowBits has set it.
      if (!hasValue || !WindowBits(value, bits) || bits > offer.clientMaxWindowBits || bits < 9)
        return "client_max_window_bits must be 9 to " + std::to_string(offer.clientMaxWindowBits) + ", not \"" +
               std::string(value.substr(0, 20)) + "\"";
    } else {
      // A trailing semicolon ends up here too, as a parameter with an empty name. The server's
      // text is cut to 40 characters to keep the message short.
      return "permessage-deflate with an unknown parameter: " + std::string(name.substr(0, 40));
    }
  }
  return {};
}

}  // namespace lw::detail
