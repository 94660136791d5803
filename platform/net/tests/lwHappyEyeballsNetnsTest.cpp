// Happy eyeballs where IPv6 never answers: in a private network namespace, fd00:dead::/64 is
// routed into the loopback, which drops what it is not the address of. A connect deadline of
// 800 ms is shorter than that IPv6 attempt takes to fail; connecting address after address
// would run out of time, the race connects over IPv4 after the 250 ms head start.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>

#include "lwConnection.h"
#include "lwPrivateNetwork.h"

using namespace lw::detail;
using namespace std::chrono_literals;

namespace {

TEST(lwHappyEyeballsNetns, Ipv4WinsWhenIpv6IsSilent) {
  if (!lwtest::PrivateNetworkFailure().empty()) GTEST_SKIP() << lwtest::PrivateNetworkFailure();
  ASSERT_EQ(std::system("ip -6 route add fd00:dead::/64 dev lo"), 0);

  asio::io_context context;
  tcp::acceptor v4(context, {asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = v4.local_endpoint().port();
  const tcp::endpoint silent(asio::ip::make_address("fd00:dead::1"), port);
  const tcp::endpoint listening(asio::ip::make_address("127.0.0.1"), port);

  lwConnection connection(context);
  const auto failure = connection.Connect({silent, listening}, lwDeadline::After(800ms));
  ASSERT_FALSE(failure) << failure.detail;
  EXPECT_EQ(connection.Remote(), listening);

  // Alone, the silent address runs into the deadline.
  lwConnection alone(context);
  EXPECT_EQ(alone.Connect({silent}, lwDeadline::After(500ms)).error, lwNetError::ConnectTimeout);
}

}  // namespace
