// The server address that lwFTPClient::Connect takes: "ftp://host[:port]", "ftps://host[:port]"
// or a bare "host[:port]", parsed with Boost.URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lw::detail {

struct lwFTPAddress {
  static constexpr uint16_t kFtpPort = 21;
  static constexpr uint16_t kImplicitTlsPort = 990;

  std::string host;  // a name or an IP address (IPv6 without brackets)
  uint16_t port = kFtpPort;
  bool tls = false;       // ftps
  bool implicit = false;  // ftps on port 990: TLS from the first byte

  // "host:port", with an IPv6 address in brackets.
  std::string Peer() const;
};

// The address, or nothing with the reason in problem (an unknown scheme, no host, a bad port).
std::optional<lwFTPAddress> lwParseFTPAddress(const std::string& text, std::string& problem);

}  // namespace lw::detail
