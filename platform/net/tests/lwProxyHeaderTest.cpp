// The PROXY header as HAProxy and nginx send it, cut anywhere, and what a hostile or broken
// sender might put there; and whose word on the client's address is believed.
#include "lwProxyHeader.h"

#include <gtest/gtest.h>

#include <string>

#include "lwServerRequest.h"
#include "lwTrustedProxies.h"

namespace {

using lw::detail::ParseProxyHeader;
using lw::detail::ProxyHeader;
using State = ProxyHeader::State;

std::string V2(unsigned versionCommand, unsigned family, const std::string& addresses) {
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  header += static_cast<char>(versionCommand);
  header += static_cast<char>(family);
  header += static_cast<char>(addresses.size() >> 8);
  header += static_cast<char>(addresses.size() & 0xFF);
  return header + addresses;
}

// 192.0.2.7:51000 to 198.51.100.1:443, then two bytes of a TLV (what send-proxy-v2 may add).
const std::string kV2Inet = V2(0x21, 0x11, std::string("\xC0\x00\x02\x07\xC6\x33\x64\x01\xC7\x38\x01\xBB\x04\x00", 14));

struct Case {
  const char* name;
  std::string bytes;
  State state;
  std::size_t length;
  const char* source;
  uint16_t port;
};

TEST(lwProxyHeader, ReadsEachFormAndRefusesWhatIsNotOne) {
  const std::string v6Addresses = std::string(15, '\0') + "\x01" + std::string(16, '\0') + "\x30\x39\x01\xBB";
  const Case cases[] = {
      {"v1 IPv4", "PROXY TCP4 192.0.2.7 198.51.100.1 51000 443\r\nGET /", State::Done, 45, "192.0.2.7", 51000},
      {"v1 IPv6", "PROXY TCP6 2001:db8::7 2001:db8::1 51000 443\r\n", State::Done, 46, "2001:db8::7", 51000},
      {"v1 unknown", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", State::Done, 35, "", 0},
      {"v1 bare unknown", "PROXY UNKNOWN\r\n", State::Done, 15, "", 0},
      {"v1 cut in the middle", "PROXY TCP4 192.0.2.", State::NeedMore, 0, "", 0},
      {"v1 before its CRLF's LF", "PROXY TCP4 192.0.2.7 198.51.100.1 51000 443\r", State::NeedMore, 0, "", 0},
      {"v1 prefix only", "PRO", State::NeedMore, 0, "", 0},
      {"nothing yet", "", State::NeedMore, 0, "", 0},
      {"v1 bad address", "PROXY TCP4 192.0.2.300 198.51.100.1 1 2\r\n", State::Refused, 0, "", 0},
      {"v1 family mismatch", "PROXY TCP4 2001:db8::7 2001:db8::1 1 2\r\n", State::Refused, 0, "", 0},
      {"v1 port too big", "PROXY TCP4 192.0.2.7 198.51.100.1 65536 2\r\n", State::Refused, 0, "", 0},
      {"v1 leading zero port", "PROXY TCP4 192.0.2.7 198.51.100.1 080 2\r\n", State::Refused, 0, "", 0},
      {"v1 missing field", "PROXY TCP4 192.0.2.7 198.51.100.1 80\r\n", State::Refused, 0, "", 0},
      {"v1 double space", "PROXY TCP4  192.0.2.7 198.51.100.1 80 81\r\n", State::Refused, 0, "", 0},
      {"v1 bare LF", "PROXY TCP4 192.0.2.7\n", State::Refused, 0, "", 0},
      {"v1 never ends", "PROXY UNKNOWN " + std::string(100, 'a'), State::Refused, 0, "", 0},
      {"plain HTTP", "GET / HTTP/1.1\r\n", State::Refused, 0, "", 0},
      {"TLS hello", std::string("\x16\x03\x01\x02\x00", 5), State::Refused, 0, "", 0},
      {"v2 IPv4 with a TLV", kV2Inet + "GET /", State::Done, 30, "192.0.2.7", 51000},
      {"v2 IPv6", V2(0x21, 0x21, v6Addresses), State::Done, 52, "::1", 12345},
      {"v2 LOCAL", V2(0x20, 0x00, ""), State::Done, 16, "", 0},
      {"v2 unspecified", V2(0x21, 0x00, ""), State::Done, 16, "", 0},
      {"v2 cut in the signature", kV2Inet.substr(0, 7), State::NeedMore, 0, "", 0},
      {"v2 cut in the addresses", kV2Inet.substr(0, 20), State::NeedMore, 0, "", 0},
      {"v2 version 1 byte", V2(0x11, 0x11, std::string(12, '\0')), State::Refused, 0, "", 0},
      {"v2 unknown command", V2(0x22, 0x11, std::string(12, '\0')), State::Refused, 0, "", 0},
      {"v2 IPv4 too short", V2(0x21, 0x11, std::string(8, '\0')), State::Refused, 0, "", 0},
      {"v2 unknown family", V2(0x21, 0x41, std::string(12, '\0')), State::Refused, 0, "", 0},
      {"v2 longer than taken", V2(0x21, 0x11, std::string(ProxyHeader::kMaxLength, '\0')).substr(0, 16),
       State::Refused, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyHeader header = ParseProxyHeader(c.bytes);
    EXPECT_EQ(header.state, c.state) << header.reason;
    if (c.state == State::Refused) EXPECT_FALSE(header.reason.empty());
    if (c.state != State::Done) continue;
    EXPECT_EQ(header.length, c.length);
    EXPECT_EQ(header.sourceAddress, c.source);
    EXPECT_EQ(header.sourcePort, c.port);
  }
}

TEST(lwTrustedProxies, MatchesNetworksByTheirBits) {
  lw::detail::TrustedProxies trusted;
  for (const char* text : {"10.0.0.0/8", "192.0.2.7", "2001:db8::/32", "172.16.0.0/12"}) ASSERT_TRUE(trusted.Add(text));
  for (const char* bad : {"10.0.0.0/33", "::/129", "example.org", "10.0.0.0/", "10.0.0.0/8x", ""}) {
    EXPECT_FALSE(trusted.Add(bad)) << bad;
  }
  EXPECT_TRUE(trusted.Contains("10.200.3.4"));
  EXPECT_TRUE(trusted.Contains("::ffff:10.1.1.1"));  // a dual-stack listener's IPv4 peer
  EXPECT_TRUE(trusted.Contains("192.0.2.7"));
  EXPECT_FALSE(trusted.Contains("192.0.2.8"));
  EXPECT_TRUE(trusted.Contains("172.31.255.255"));
  EXPECT_FALSE(trusted.Contains("172.32.0.1"));
  EXPECT_TRUE(trusted.Contains("2001:db8:ffff::1"));
  EXPECT_FALSE(trusted.Contains("2001:db9::1"));
  EXPECT_FALSE(trusted.Contains("not an address"));
}

TEST(lwTrustedProxies, ForwardedForIsBelievedOnlyUpToTheFirstUntrustedHop) {
  lw::detail::TrustedProxies trusted;
  ASSERT_TRUE(trusted.Add("10.0.0.0/8"));
  struct {
    const char* field;
    const char* client;
  } cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"203.0.113.9, 10.0.0.2", "203.0.113.9"},             // through a second trusted balancer
      {"6.6.6.6, 203.0.113.9, 10.0.0.2", "203.0.113.9"},    // the client wrote the first itself
      {"10.0.0.5, 10.0.0.2", "10.0.0.5"},                   // all trusted: the farthest
      {"203.0.113.9:4711", ""},                             // not an address: nothing believed
      {"6.6.6.6, unknown, 10.0.0.2", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lw::detail::ClientFromForwardedFor(c.field, trusted), c.client) << c.field;

  lwServerRequest request;
  request.RemoteAddress = "10.0.0.2";
  request.Headers = {{"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-Proto", "https"}};
  lw::detail::ApplyForwardedFields(request, trusted);
  EXPECT_EQ(request.RemoteAddress, "203.0.113.9");
  EXPECT_EQ(request.Scheme, "https");
  request.Headers = {{"X-Forwarded-Proto", "gopher"}};
  request.Scheme = "http";
  lw::detail::ApplyForwardedFields(request, trusted);
  EXPECT_EQ(request.Scheme, "http");
}

}  // namespace
