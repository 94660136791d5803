// Network membership by prefix bits, and the walk along X-Forwarded-For from the right.
#include "lwTrustedProxies.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "lwServerRequest.h"

namespace lw::detail {
namespace {

// An IPv4 address fills the first 4 bytes and leaves the rest zero; v6 keeps it apart from an IPv6
// address that starts alike.
struct Binary {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
};

std::optional<Binary> ParseAddress(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise. Refusing longer
  // text leaves at least one zero at the end of the copy.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char copy[INET6_ADDRSTRLEN] = {};
  std::memcpy(copy, text.data(), text.size());
  Binary binary;
  if (inet_pton(AF_INET, copy, binary.bytes.data()) == 1) return binary;
  if (inet_pton(AF_INET6, copy, binary.bytes.data()) != 1) return std::nullopt;
  binary.v6 = true;
  // ::ffff:a.b.c.d, as a dual-stack listener reports an IPv4 client.
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(binary.bytes.data(), kMapped, sizeof kMapped) == 0) {
    std::memmove(binary.bytes.data(), binary.bytes.data() + 12, 4);
    std::memset(binary.bytes.data() + 4, 0, 12);
    binary.v6 = false;
  }
  return binary;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool TrustedProxies::Add(std::string_view text) {
  std::size_t slash = text.find('/');
  std::optional<Binary> address = ParseAddress(text.substr(0, slash));
  if (!address) return false;
  const unsigned most = address->v6 ? 128 : 32;
  // Without a slash the prefix is the full length, which matches a single address.
  unsigned bits = most;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    // from_chars stops at the first character that is no digit, so the check of `end` refuses
    // "8x". A prefix of 0 is accepted and matches every address of its family.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || bits > most) return false;
  }
  networks_.push_back({address->v6, address->bytes, bits});
  return true;
}

bool TrustedProxies::Contains(std::string_view text) const {
  std::optional<Binary> address = ParseAddress(text);
  if (!address) return false;
  for (const Network& network : networks_) {
    if (network.v6 != address->v6) continue;
    const unsigned whole = network.bits / 8;
    const unsigned rest = network.bits % 8;
    if (std::memcmp(network.bytes.data(), address->bytes.data(), whole) != 0) continue;
    // At 128 bits whole is 16, one past the array, but rest is 0 and bytes[whole] is not read.
    if (rest != 0) {
      const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
      if ((network.bytes[whole] & mask) != (address->bytes[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

std::string CheckTrustedProxies(const std::vector<std::string>& texts, TrustedProxies& into) {
  for (const std::string& text : texts) {
    // Entries ahead of the bad one have already been added to `into`.
    if (!into.Add(text)) return "not an address or ADDRESS/BITS network: '" + text + "'";
  }
  return {};
}

std::string ClientFromForwardedFor(std::string_view field, const TrustedProxies& trusted) {
  std::string_view rest = field;
  while (!rest.empty()) {
    std::size_t comma = rest.rfind(',');
    std::string_view entry = Trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    if (!ParseAddress(entry)) return {};  // a port, a name, "unknown": nothing further is believed
    if (!trusted.Contains(entry) || rest.empty()) return std::string(entry);
  }
  return {};
}

void ApplyForwardedFields(lwServerRequest& request, const TrustedProxies& trusted) {
  if (std::optional<std::string> forwardedFor = request.Header("X-Forwarded-For")) {
    std::string client = ClientFromForwardedFor(*forwardedFor, trusted);
    if (!client.empty()) request.RemoteAddress = std::move(client);
  }
  if (std::optional<std::string> proto = request.Header("X-Forwarded-Proto")) {
    std::string_view scheme = Trim(*proto);
    // The comparison is case-sensitive; with any other value Scheme stays as it was.
    if (scheme == "http" || scheme == "https") request.Scheme = std::string(scheme);
  }
}

}  // namespace lw::detail
