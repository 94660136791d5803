#include "lwFTPAddress.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>

namespace lw::detail {

namespace urls = boost::urls;

std::string lwFTPAddress::Peer() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<lwFTPAddress> lwParseFTPAddress(const std::string& text, std::string& problem) {
  // A bare host is read as plain FTP.
  const std::string full = text.find("://") == std::string::npos ? "ftp://" + text : text;
  const auto parsed = urls::parse_uri(full);
  if (!parsed) {
    problem = "\"" + text + "\" is not an FTP address";
    return std::nullopt;
  }
  const urls::url_view url = *parsed;
  lwFTPAddress address;
  std::string scheme(url.scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "ftp") {
    address.tls = false;
  } else if (scheme == "ftps") {
    address.tls = true;
  } else {
    problem = "the scheme \"" + std::string(url.scheme()) + "\" is neither ftp nor ftps";
    return std::nullopt;
  }
  address.host = url.host_type() == urls::host_type::ipv6 ? std::string(url.encoded_host_address())
                                                          : std::string(url.host());
  if (address.host.empty()) {
    problem = "no host in \"" + text + "\"";
    return std::nullopt;
  }
  // Boost.URL reads "host:12x" as port 12 and a path "x"; an address means the path to begin
  // with a slash.
  const auto path = url.encoded_path();
  if (!path.empty() && path.front() != '/') {
    problem = "a bad port or path in \"" + text + "\"";
    return std::nullopt;
  }
  if (url.has_port()) {
    // Boost.URL keeps only the low 16 bits of a port number that is too large.
    const std::string port(url.port());
    unsigned long number = 0;
    const bool digits = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string::npos;
    if (digits) number = std::stoul(port);
    if (!digits || number == 0 || number > 65535) {
      problem = "a bad port in \"" + text + "\"";
      return std::nullopt;
    }
    address.port = static_cast<uint16_t>(number);
  }
  address.implicit = address.tls && address.port == lwFTPAddress::kImplicitTlsPort;
  return address;
}

}  // namespace lw::detail
