#include "lwRedirect.h"

#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/gen_delim_chars.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

namespace lw::detail {

namespace urls = boost::urls;

namespace {

// What a URI may hold as it is (a '%' is taken to start an escape already made).
constexpr auto kUriChars =
    urls::unreserved_chars + urls::gen_delim_chars + urls::sub_delim_chars + '%';

// The Location with every byte a URI cannot hold (spaces, control bytes, raw UTF-8, the few
// marks such as '|' RFC 3986 leaves out) percent-encoded, as browsers send such a Location on.
std::string EncodedForUri(std::string_view location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(location.size());
  for (const char c : location) {
    if (kUriChars(c)) {
      encoded += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0xf];
  }
  return encoded;
}

// The address as text, without the ".." segments that would climb above the root ("/../a"):
// Boost.URL's resolution keeps them; RFC 3986 5.2.4 drops them, as browsers do.
std::string WithoutSegmentsAboveRoot(const urls::url& url) {
  const std::string path(url.encoded_path());
  size_t drop = 0;
  while (path.compare(drop, 3, "/..") == 0 && (path.size() == drop + 3 || path[drop + 3] == '/'))
    drop += 3;
  if (drop == 0 || !url.has_authority()) return std::string(url.buffer());
  std::string text = std::string(url.scheme()) + "://" + std::string(url.encoded_authority());
  text += drop == path.size() ? "/" : path.substr(drop);
  if (url.has_query()) text += "?" + std::string(url.encoded_query());
  return text;
}

}  // namespace

std::optional<std::string> lwLocationOf(const lwHTTPResponse& response) {
  for (const auto& [name, value] : response.HeaderFields())
    if (boost::beast::iequals(name, "Location")) return value;
  return std::nullopt;
}

bool lwIsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

lwFailure lwNextHop(int status, const std::optional<std::string>& location, const lwURI& current,
                    bool wasPost, bool allowHttpsToHttp, std::optional<lwRedirectHop>& hop) {
  hop.reset();
  // An empty Location leads nowhere: the response is the answer.
  if (!lwIsRedirectStatus(status) || !location || location->empty()) return {};
  const auto refused = [](const std::string& why) {
    return lwFail(lwNetError::RedirectRefused, why);
  };
  const std::string currentText = current.ToString();  // the views below point into it
  const auto base = urls::parse_uri(currentText);
  const std::string encoded = EncodedForUri(*location);
  const auto reference = urls::parse_uri_reference(encoded);
  if (!base || !reference) return refused("the Location field is not a valid address");
  urls::url resolved;
  if (const auto result = urls::resolve(*base, *reference, resolved); !result)
    return refused("the Location field cannot be resolved against the address");
  resolved.remove_fragment();
  lwURI next(WithoutSegmentsAboveRoot(resolved));
  if (!next.IsValid()) return refused("the Location field is not a valid address");
  if (next.Scheme() != "http" && next.Scheme() != "https")
    return refused("the Location field leads to \"" + next.Scheme().substr(0, 16) +
                   "\" (only http and https)");
  if (current.Scheme() == "https" && next.Scheme() == "http" && !allowHttpsToHttp)
    return refused("from https to http (" + next.Redacted() + "), which is not allowed");
  hop = lwRedirectHop{next, status == 303 || (wasPost && (status == 301 || status == 302))};
  return {};
}

}  // namespace lw::detail
