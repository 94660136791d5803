/*
 * Decides whether a request goes through a proxy and parses that proxy's address. lwChooseProxy
 * takes the address and the no-proxy list from the settings, fills what is missing from the
 * environment, and tests the host against the list before it parses anything. lwParseProxy then
 * splits the address into host, port, ready-made authorization value and a form fit for messages.
 * Having no proxy is a success with an empty result; an unusable address is a failure.
 */
#include "lwProxyChoice.h"

#include <openssl/evp.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace lw::detail {

namespace {

namespace urls = boost::urls;
namespace beast = boost::beast;
namespace ip = boost::asio::ip;

// The first name with a non-empty value wins. A variable set to nothing counts as unset, so an
// empty https_proxy still lets all_proxy apply.
std::optional<std::string> Environment(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* value = std::getenv(name); value && *value) return std::string(value);
  }
  return std::nullopt;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Base64(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters for every three bytes begun, plus a closing NUL that
  // its return value leaves out. Five bytes need 4 * 2 + 1 = 9 here, and the string is then cut to
  // 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string Unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

// An entry naming an address or a network, against the host when it is an address.
bool AddressEntryMatches(std::string_view entry, std::string_view host) {
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(host), ec);
  // A host that is a name ends here, and lwNoProxyMatches goes on to compare it as a name.
  if (ec) return false;
  const auto slash = entry.find('/');
  const std::string base = Unbracketed(entry.substr(0, slash));
  const ip::address network = ip::make_address(base, ec);
  if (ec) return false;
  if (slash == std::string_view::npos) return network == address;
  unsigned bits = 0;
  const std::string_view digits = entry.substr(slash + 1);
  const auto [end, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  if (parsed != std::errc() || end != digits.data() + digits.size()) return false;
  if (network.is_v4() && address.is_v4() && bits <= 32)
    return ip::network_v4(network.to_v4(), static_cast<unsigned short>(bits)).canonical() ==
           ip::network_v4(address.to_v4(), static_cast<unsigned short>(bits)).canonical();
  if (network.is_v6() && address.is_v6() && bits <= 128)
    return ip::network_v6(network.to_v6(), static_cast<unsigned short>(bits)).canonical() ==
           ip::network_v6(address.to_v6(), static_cast<unsigned short>(bits)).canonical();
  return false;
}

bool NameEntryMatches(std::string_view entry, std::string_view host) {
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (entry.empty()) return false;
  if (host.size() == entry.size()) return beast::iequals(host, entry);
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         beast::iequals(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

bool lwNoProxyMatches(std::string_view list, std::string_view host) {
  // The star counts only as the whole list; among other entries it is compared like a plain name.
  if (Trimmed(list) == "*") return true;
  while (!list.empty()) {
    // Either a comma or a space ends an entry, so "a, b" yields an empty entry between the two,
    // which is skipped.
    const auto comma = list.find_first_of(", ");
    const std::string_view entry = Trimmed(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (AddressEntryMatches(entry, host) || NameEntryMatches(entry, host)) return true;
  }
  return false;
}

lwFailure lwParseProxy(std::string_view address, lwProxy& proxy) {
  std::string text(Trimmed(address));
  // Without a scheme, "localhost:3128" would be read as a URI whose scheme is "localhost". The
  // parsed view points into this string, so the string has to outlive it.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  const auto parsed = urls::parse_uri(text);
  // The address as shown in messages is built from its parts: never with credentials.
  if (!parsed || parsed->host().empty())
    return lwFail(lwNetError::InvalidAddress, "the proxy address is not a valid address");
  const urls::url_view url = *parsed;
  const std::string scheme = url.scheme();
  if (!beast::iequals(scheme, "http"))
    return lwFail(lwNetError::UnsupportedScheme,
                  "proxy scheme \"" + scheme.substr(0, 16) + "\" (only http proxies)");
  proxy.host = Unbracketed(url.encoded_host_address());
  // A name may be percent-encoded in the address, so its decoded form replaces the raw one; IP
  // addresses stay as written.
  if (url.host_type() == urls::host_type::name) proxy.host = url.host();
  proxy.port = kDefaultProxyPort;
  if (url.has_port()) {
    const auto number = url.port_number();
    // port_number() gives 0 for an empty port and for one too large as well, so "host:" and
    // "host:99999" are refused here along with "host:0".
    if (number == 0) return lwFail(lwNetError::InvalidAddress, "the proxy's port is not 1 to 65535");
    proxy.port = number;
  }
  const bool ipv6 = proxy.host.find(':') != std::string::npos;
  // A colon in the host can only mean IPv6 here, which needs its brackets back to keep the port
  // apart: "[::1]:1080".
  proxy.shown = (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
  proxy.authorization.clear();
  // User and password are percent-decoded before encoding, so "p%40ss" is sent as "p@ss".
  if (url.has_userinfo())
    proxy.authorization = "Basic " + Base64(std::string(url.user()) + ":" + std::string(url.password()));
  return {};
}

// A value set in code, even an empty one, keeps the environment's from being read. The no-proxy
// list also applies to a proxy set in code.
lwFailure lwChooseProxy(const lwProxySettings& settings, std::string_view scheme,
                        const std::string& host, std::optional<lwProxy>& proxy) {
  proxy.reset();
  std::optional<std::string> address = settings.address;
  std::optional<std::string> noProxy = settings.noProxy;
  if (settings.fromEnvironment) {
    // As libcurl: http_proxy only in lower case (a CGI program gets a request's "Proxy:" field
    // as HTTP_PROXY), the others in either.
    if (!address)
      address = scheme == "https" ? Environment({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                  : Environment({"http_proxy", "all_proxy", "ALL_PROXY"});
    if (!noProxy) noProxy = Environment({"no_proxy", "NO_PROXY"});
  }
  if (!address || Trimmed(*address).empty()) return {};
  if (noProxy && lwNoProxyMatches(*noProxy, host)) return {};
  // Parsed into a local first, so that a failure leaves the caller's proxy empty and not half
  // filled.
  lwProxy chosen;
  if (auto failure = lwParseProxy(*address, chosen)) return failure;
  proxy = std::move(chosen);
  return {};
}

}  // namespace lw::detail
