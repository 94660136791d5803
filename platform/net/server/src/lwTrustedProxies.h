// The addresses (single ones or networks, "10.0.0.0/8", "::1") whose PROXY headers and
// X-Forwarded-For / X-Forwarded-Proto fields the server believes: its own balancers. From any
// other peer those say nothing about the client.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class lwServerRequest;

namespace lw::detail {

class TrustedProxies {
 public:
  // Adds "ADDRESS" or "ADDRESS/BITS"; false when it is neither.
  bool Add(std::string_view text);
  bool Empty() const { return networks_.empty(); }
  // `address` in text form; an IPv4 address mapped into IPv6 counts as the IPv4 one.
  bool Contains(std::string_view address) const;

 private:
  struct Network {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
    unsigned bits = 0;
  };
  std::vector<Network> networks_;
};

// Checks every "ADDRESS[/BITS]" of `texts`: empty when all are good, else a message naming the
// first bad one.
std::string CheckTrustedProxies(const std::vector<std::string>& texts, TrustedProxies& into);

// The client as a trusted proxy's X-Forwarded-For field names it: the rightmost address that is
// not itself a trusted proxy (those to its left could have been written by the client). Empty
// when the field holds no usable address there.
std::string ClientFromForwardedFor(std::string_view field, const TrustedProxies& trusted);

// For a request that came through a trusted proxy: RemoteAddress from its X-Forwarded-For and
// Scheme from its X-Forwarded-Proto ("http" or "https"), where they hold something usable.
void ApplyForwardedFields(lwServerRequest& request, const TrustedProxies& trusted);

}  // namespace lw::detail
