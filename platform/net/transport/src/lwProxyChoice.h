// Which HTTP proxy a request goes through: the one set in code, or the one the environment
// names the way libcurl reads it (http_proxy in lower case only, https_proxy or HTTPS_PROXY,
// all_proxy or ALL_PROXY, and no_proxy or NO_PROXY for the hosts reached directly).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lwErrorState.h"

namespace lw::detail {

struct lwProxy {
  std::string host;           // a name or an IP address (IPv6 without brackets)
  uint16_t port = 0;
  std::string authorization;  // "Basic ..." for the Proxy-Authorization field, or empty
  std::string shown;          // "proxy.example:3128": for messages, never with credentials
};

struct lwProxySettings {
  std::optional<std::string> address;  // set in code ("" = no proxy); else the environment's
  std::optional<std::string> noProxy;  // set in code; else the environment's
  bool fromEnvironment = true;
};

// libcurl's default proxy port, for a proxy address without one.
inline constexpr uint16_t kDefaultProxyPort = 1080;

// The proxy for a request to scheme://host (http or https), or none (`proxy` left empty).
// Fails (InvalidAddress, UnsupportedScheme) when the proxy's address is unusable; the
// failure's text shows the proxy's address without its credentials.
lwFailure lwChooseProxy(const lwProxySettings& settings, std::string_view scheme,
                        const std::string& host, std::optional<lwProxy>& proxy);

// Whether a no_proxy list names the host: "*" names every host; a name names itself and the
// names under it (a leading dot is optional); an IP address or a network ("10.0.0.0/8",
// "fd00::/8") names the addresses in it. Names compare without case.
bool lwNoProxyMatches(std::string_view list, std::string_view host);

// A proxy address as the environment or a caller gives it ("host:port", "http://user:pw@host"),
// parsed; fails for anything but an http proxy.
lwFailure lwParseProxy(std::string_view address, lwProxy& proxy);

}  // namespace lw::detail
