// The connection race on loopback: the order addresses are tried in, and which address wins
// when a server listens on ::1, on 127.0.0.1, on both or on neither.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "lwConnection.h"
#include "lwHappyEyeballs.h"

using namespace lw::detail;
using namespace std::chrono_literals;

namespace {

tcp::endpoint At(const char* address, uint16_t port = 1) {
  return {asio::ip::make_address(address), port};
}

TEST(lwHappyEyeballs, FamiliesAlternateFromIpv6) {
  const std::vector<tcp::endpoint> resolved = {At("10.0.0.1"), At("10.0.0.2"), At("fd00::1"),
                                               At("10.0.0.3"), At("fd00::2")};
  const std::vector<tcp::endpoint> expected = {At("fd00::1"), At("10.0.0.1"), At("fd00::2"),
                                               At("10.0.0.2"), At("10.0.0.3")};
  EXPECT_EQ(lwInterleaveFamilies(resolved), expected);
  EXPECT_EQ(lwInterleaveFamilies({At("10.0.0.1"), At("10.0.0.2")}),
            (std::vector<tcp::endpoint>{At("10.0.0.1"), At("10.0.0.2")}));
  EXPECT_TRUE(lwInterleaveFamilies({}).empty());
}

TEST(lwHappyEyeballs, TheAddressThatListensWinsIpv6First) {
  struct Case {
    bool v6, v4;
    const char* winner;  // nullptr: refused
  };
  for (const Case& c : {Case{true, true, "::1"}, Case{false, true, "127.0.0.1"},
                        Case{true, false, "::1"}, Case{false, false, nullptr}}) {
    SCOPED_TRACE(std::string(c.v6 ? "v6 " : "") + (c.v4 ? "v4" : ""));
    asio::io_context context;
    // One port on both addresses: the v6 listener picks it, the v4 one takes it too (another
    // port when someone holds that one on 127.0.0.1).
    std::optional<tcp::acceptor> v6, v4;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 20 && !v4; ++attempt) {
      v6.emplace(context, At("::1", 0));
      port = v6->local_endpoint().port();
      v4.emplace(context);
      v4->open(tcp::v4());
      error_code ec;
      v4->bind(At("127.0.0.1", port), ec);
      if (ec) v4.reset();
    }
    ASSERT_TRUE(v4) << "no port free on both loopback addresses";
    v4->listen();
    if (!c.v4) v4->close();
    if (!c.v6) v6->close();

    lwConnection connection(context);
    // Given IPv4 first, as a resolver may: the race still starts with IPv6.
    const auto failure = connection.Connect({At("127.0.0.1", port), At("::1", port)},
                                            lwDeadline::After(5s));
    if (!c.winner) {
      EXPECT_EQ(failure.error, lwNetError::ConnectionRefused) << failure.detail;
      continue;
    }
    ASSERT_FALSE(failure) << failure.detail;
    EXPECT_EQ(connection.Remote(), At(c.winner, port));
  }
}

}  // namespace
