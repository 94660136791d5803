/*
 * Parses an absolute address in the constructor and answers later questions from the parsed url. A
 * failed check leaves its reason in error, and an empty error is what makes the object valid; the
 * getters for the parts test this first and return an empty string, 0 or false otherwise. SetVar()
 * extends the query in place. Copies are deep, and a moved-from object has no Impl and counts as
 * invalid.
 */
#include "lwURI.h"

#include <algorithm>
#include <array>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <charconv>

namespace urls = boost::urls;

namespace {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool TreatsBackslashAsSlash(std::string_view scheme) {
  static constexpr std::array<std::string_view, 5> kSchemes = {"http", "https", "ws", "wss", "ftp"};
  return std::find(kSchemes.begin(), kSchemes.end(), scheme) != kSchemes.end();
}

// Browsers read "http:\\host\page" as "http://host/page"; so do we, for the web schemes and
// only before the query, where a backslash is data.
std::string BackslashesAsSlashes(std::string_view address) {
  std::string text(address);
  const auto colon = text.find(':');
  // The scheme is not normalized yet at this point, so it is lowered here for "HTTP:\\host" to
  // match as well.
  if (colon == std::string::npos || !TreatsBackslashAsSlash(LowerCase(text.substr(0, colon))))
    return text;
  const auto end = std::min(text.find_first_of("?#", colon), text.size());
  std::replace(text.begin() + static_cast<std::ptrdiff_t>(colon),
               text.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
  // In the query and fragment a backslash stays data, written the only way it may appear.
  for (auto at = text.find('\\', end); at != std::string::npos; at = text.find('\\', at))
    text.replace(at, 1, "%5C");
  return text;
}

// The port as a number from 1 to 65535, 0 when it is not one.
uint16_t PortNumber(std::string_view digits) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit, so "8x" yields 8 with the end not
  // reached and is refused here. A number too large for unsigned sets ec.
  if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
    return 0;
  return static_cast<uint16_t>(value);
}

bool HasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

struct lwURI::Impl {
  urls::url url;
  std::string error;  // empty when valid

  void Parse(std::string_view address);
};

void lwURI::Impl::Parse(std::string_view address) {
  if (address.empty()) {
    error = "the address is empty";
    return;
  }
  const std::string text = BackslashesAsSlashes(address);
  auto parsed = urls::parse_uri(text);
  if (!parsed) {
    error = "not an absolute address (" + parsed.error().message() + ")";
    return;
  }
  // Stored before the remaining checks, so ToString() can still show an address that one of them
  // rejects. After a parse failure it stays empty.
  url = *parsed;
  url.normalize_scheme();
  if (!url.has_authority() || url.encoded_host().empty()) {
    error = "the address has no host";
    return;
  }
  // After an authority the path is empty or starts with '/' (RFC 3986, 3.3); "host:8x/" is a
  // bad port, not port 8 and a path "x/".
  if (!url.encoded_path().empty() && !url.encoded_path().starts_with('/')) {
    error = "the port is not a number from 1 to 65535";
    return;
  }
  // host_name() is the decoded name, so this also catches escapes the parser accepts, such as
  // "%0A" or "%20".
  if (url.host_type() == urls::host_type::name && HasControlCharacters(url.host_name())) {
    error = "the host name contains control characters or spaces";
    return;
  }
  if (url.has_port() && !url.port().empty() && PortNumber(url.port()) == 0) {
    error = "the port is not a number from 1 to 65535";
    return;
  }
}

lwURI::lwURI(std::string_view address) : impl_(std::make_unique<Impl>()) {
  // Exceptions while parsing become an invalid object with a reason, so callers have one way to
  // check for failure.
  try {
    impl_->Parse(address);
  } catch (const std::exception& e) {
    impl_->error = std::string("the address cannot be handled: ") + e.what();
  }
}

lwURI::lwURI(const lwURI& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
lwURI& lwURI::operator=(const lwURI& other) {
  if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
  return *this;
}
lwURI::lwURI(lwURI&& other) noexcept = default;
lwURI& lwURI::operator=(lwURI&& other) noexcept = default;
lwURI::~lwURI() = default;

bool lwURI::IsValid() const { return impl_ && impl_->error.empty(); }
std::string lwURI::InvalidReason() const { return impl_ ? impl_->error : "moved-from address"; }

bool lwURI::SetVar(std::string_view name, std::string_view value) {
  if (!IsValid()) return false;
  try {
    // Everything but unreserved characters is escaped, so '&', '=' or '+' in a value cannot split
    // or change the query: "a b&c" becomes "a%20b%26c".
    const std::string encodedName = urls::encode(name, urls::unreserved_chars);
    const std::string encodedValue = urls::encode(value, urls::unreserved_chars);
    // Added as already encoded text, so the '%' signs are not escaped again. It appends: a name
    // that is already present then appears twice.
    impl_->url.encoded_params().append(urls::param_pct_view(urls::pct_string_view(encodedName),
                                                            urls::pct_string_view(encodedValue)));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string lwURI::Scheme() const { return IsValid() ? std::string(impl_->url.scheme()) : ""; }

std::string lwURI::Host() const {
  if (!IsValid()) return {};
  const auto& url = impl_->url;
  switch (url.host_type()) {
    case urls::host_type::ipv6:
      // Without brackets, "::1" rather than "[::1]"; HostHeader() gives the bracketed form.
      return url.host_ipv6_address().to_string();
    case urls::host_type::ipv4:
      return url.host_ipv4_address().to_string();
    case urls::host_type::name:
      return url.host_name();
    default:
      return url.host_address();
  }
}

uint16_t lwURI::DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // 0 means that the scheme has no known port; Port() passes it on when the address names none.
  return 0;
}

bool lwURI::HasExplicitPort() const {
  return IsValid() && impl_->url.has_port() && !impl_->url.port().empty();
}

uint16_t lwURI::Port() const {
  if (!IsValid()) return 0;
  return HasExplicitPort() ? impl_->url.port_number() : DefaultPort(impl_->url.scheme());
}

std::string lwURI::HostHeader() const {
  if (!IsValid()) return {};
  std::string header(impl_->url.encoded_host());  // IPv6 keeps its brackets
  if (HasExplicitPort() && Port() != DefaultPort(impl_->url.scheme()))
    header += ":" + std::to_string(Port());
  return header;
}

std::string lwURI::Target() const {
  if (!IsValid()) return {};
  const auto& url = impl_->url;
  std::string target(url.encoded_path());
  if (target.empty()) target = "/";
  if (url.has_query()) {
    target += '?';
    target += url.encoded_query();
  }
  return target;
}

bool lwURI::HasUserInfo() const { return IsValid() && impl_->url.has_userinfo(); }

// Includes any user name and password; Redacted() masks them.
std::string lwURI::ToString() const { return impl_ ? std::string(impl_->url.buffer()) : ""; }

std::string lwURI::Redacted() const {
  if (!IsValid()) return "(invalid address)";
  urls::url copy = impl_->url;
  if (copy.has_userinfo()) copy.set_encoded_userinfo("***");
  return std::string(copy.buffer());
}
