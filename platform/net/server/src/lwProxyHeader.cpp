// The two forms of the PROXY header, as the protocol's public description gives them.
#include "lwProxyHeader.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace lw::detail {
namespace {

constexpr std::string_view kV1Prefix = "PROXY ";
constexpr std::size_t kV1MaxLength = 107;  // "PROXY TCP6 " and two full IPv6 addresses and ports
constexpr std::string_view kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr std::size_t kV2FixedLength = 16;

ProxyHeader Refuse(std::string reason) {
  ProxyHeader header;
  header.state = ProxyHeader::State::Refused;
  header.reason = std::move(reason);
  return header;
}

ProxyHeader Done(std::size_t length, std::string address = {}, uint16_t port = 0) {
  ProxyHeader header;
  header.state = ProxyHeader::State::Done;
  header.length = length;
  header.sourceAddress = std::move(address);
  header.sourcePort = port;
  return header;
}

std::vector<std::string_view> SplitOnSpaces(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    std::size_t space = text.find(' ');
    words.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return words;
}

// The address in its usual text form, or empty when `text` is not one of `family` written
// canonically enough for inet_pton.
std::string CheckedAddress(int family, std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return {};
  char copy[INET6_ADDRSTRLEN] = {};
  std::memcpy(copy, text.data(), text.size());
  unsigned char binary[16];
  if (inet_pton(family, copy, binary) != 1) return {};
  char shown[INET6_ADDRSTRLEN];
  return inet_ntop(family, binary, shown, sizeof shown) ? std::string(shown) : std::string();
}

bool PortNumber(std::string_view text, uint16_t& port) {
  // Decimal without a leading zero (but "0" itself), as the text form prescribes.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// A line feed or any byte outside printable ASCII cannot come before the CRLF.
bool Printable(std::string_view text) {
  for (char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

ProxyHeader ParseV1(std::string_view bytes) {
  std::size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos) {
    if (bytes.size() >= kV1MaxLength) return Refuse("PROXY v1 line longer than 107 bytes");
    if (!Printable(bytes.substr(0, bytes.size() - (bytes.back() == '\r' ? 1 : 0)))) {
      return Refuse("PROXY v1 line holds a control byte");
    }
    return {};
  }
  if (end + 2 > kV1MaxLength) return Refuse("PROXY v1 line longer than 107 bytes");
  if (!Printable(bytes.substr(0, end))) return Refuse("PROXY v1 line holds a control byte");
  std::vector<std::string_view> words = SplitOnSpaces(bytes.substr(kV1Prefix.size(), end - kV1Prefix.size()));
  const std::size_t length = end + 2;
  if (!words.empty() && words[0] == "UNKNOWN") return Done(length);  // the rest is to be ignored
  if (words.size() != 5 || (words[0] != "TCP4" && words[0] != "TCP6")) {
    return Refuse("PROXY v1 line is not 'PROXY TCP4|TCP6 SOURCE DESTINATION SPORT DPORT'");
  }
  const int family = words[0] == "TCP4" ? AF_INET : AF_INET6;
  std::string source = CheckedAddress(family, words[1]);
  uint16_t sourcePort = 0;
  uint16_t destinationPort = 0;
  if (source.empty() || CheckedAddress(family, words[2]).empty() || !PortNumber(words[3], sourcePort) ||
      !PortNumber(words[4], destinationPort)) {
    return Refuse("PROXY v1 line has a bad address or port");
  }
  return Done(length, std::move(source), sourcePort);
}

std::string BinaryAddress(int family, const unsigned char* bytes) {
  char shown[INET6_ADDRSTRLEN];
  return inet_ntop(family, bytes, shown, sizeof shown) ? std::string(shown) : std::string();
}

ProxyHeader ParseV2(std::string_view bytes) {
  if (bytes.size() < kV2FixedLength) return {};
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned versionAndCommand = raw[12];
  const unsigned familyAndProtocol = raw[13];
  const std::size_t addressLength = (std::size_t{raw[14]} << 8) | raw[15];
  if ((versionAndCommand >> 4) != 2) return Refuse("PROXY v2 header of an unknown version");
  const unsigned command = versionAndCommand & 0x0F;
  if (command > 1) return Refuse("PROXY v2 header with an unknown command");
  const std::size_t length = kV2FixedLength + addressLength;
  if (length > ProxyHeader::kMaxLength) return Refuse("PROXY v2 header longer than the server takes");
  if (bytes.size() < length) return {};
  // LOCAL: the balancer's own connection (a health check, say): the peer is the client.
  if (command == 0) return Done(length);
  const unsigned family = familyAndProtocol >> 4;
  const unsigned protocol = familyAndProtocol & 0x0F;
  if (protocol > 2 || family > 3) return Refuse("PROXY v2 header with an unknown address family");
  const unsigned char* address = raw + kV2FixedLength;
  if (family == 1) {  // IPv4: source, destination, source port, destination port
    if (addressLength < 12) return Refuse("PROXY v2 IPv4 addresses cut short");
    return Done(length, BinaryAddress(AF_INET, address), static_cast<uint16_t>((address[8] << 8) | address[9]));
  }
  if (family == 2) {  // IPv6, the same with 16-byte addresses
    if (addressLength < 36) return Refuse("PROXY v2 IPv6 addresses cut short");
    return Done(length, BinaryAddress(AF_INET6, address), static_cast<uint16_t>((address[32] << 8) | address[33]));
  }
  if (family == 3 && addressLength < 216) return Refuse("PROXY v2 unix addresses cut short");
  return Done(length);  // unspecified or unix: no IP address to take
}

}  // namespace

ProxyHeader ParseProxyHeader(std::string_view bytes) {
  // Until enough bytes are here to tell the forms apart, each prefix received must match one.
  const std::size_t v1Part = std::min(bytes.size(), kV1Prefix.size());
  const std::size_t v2Part = std::min(bytes.size(), kV2Signature.size());
  const bool mayBeV1 = bytes.substr(0, v1Part) == kV1Prefix.substr(0, v1Part);
  const bool mayBeV2 = bytes.substr(0, v2Part) == kV2Signature.substr(0, v2Part);
  if (!mayBeV1 && !mayBeV2) return Refuse("the connection does not start with a PROXY header");
  if (mayBeV1 && bytes.size() >= kV1Prefix.size()) return ParseV1(bytes);
  if (mayBeV2 && bytes.size() >= kV2Signature.size()) return ParseV2(bytes);
  return {};
}

}  // namespace lw::detail
