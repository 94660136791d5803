// The listener of active-mode data connections: the local address it binds, one connection
// taken within the deadline, connections from other peers turned away, and the deadline.
#include <gtest/gtest.h>

#include <thread>

#include "lwConnection.h"
#include "lwListener.h"

using namespace lw::detail;
using namespace std::chrono_literals;

namespace {

// Connects to `to` from a thread of its own, from the given local address.
std::thread ConnectFrom(const char* local, tcp::endpoint to, bool& connected) {
  return std::thread([=, &connected] {
    asio::io_context context;
    tcp::socket socket(context);
    error_code ec;
    socket.open(tcp::v4(), ec);
    if (!ec) socket.bind(tcp::endpoint(asio::ip::make_address(local), 0), ec);
    if (!ec) socket.connect(to, ec);
    connected = !ec;
    if (!ec) socket.write_some(asio::buffer("hi", 2), ec);
  });
}

TEST(lwListener, TakesOneConnectionOnTheGivenAddress) {
  asio::io_context context;
  lwListener listener(context);
  ASSERT_FALSE(listener.Open(asio::ip::make_address("127.0.0.1")));
  const auto local = listener.Local();
  EXPECT_EQ(local.address().to_string(), "127.0.0.1");
  EXPECT_NE(local.port(), 0);

  bool connected = false;
  auto peer = ConnectFrom("127.0.0.1", local, connected);
  lwConnection data(context);
  const auto failure = listener.AcceptOne(data, lwDeadline::After(5s));
  peer.join();
  ASSERT_FALSE(failure) << failure.detail;
  EXPECT_TRUE(connected);
  EXPECT_TRUE(data.IsOpen());
  EXPECT_EQ(data.Remote().address().to_string(), "127.0.0.1");
  char bytes[2] = {};
  error_code ec;
  EXPECT_EQ(data.ReadSome(asio::buffer(bytes), ec), 2u);
  EXPECT_EQ(std::string(bytes, 2), "hi");
}

TEST(lwListener, TurnsAwayOtherPeersAndKeepsItsDeadline) {
  asio::io_context context;
  lwListener listener(context);
  ASSERT_FALSE(listener.Open(asio::ip::make_address("127.0.0.1")));

  // A connection from 127.0.0.2 when 127.0.0.1 is expected is closed, and nobody else comes.
  bool connected = false;
  auto stranger = ConnectFrom("127.0.0.2", listener.Local(), connected);
  lwConnection data(context);
  const auto failure = listener.AcceptOne(data, lwDeadline::After(500ms),
                                          asio::ip::make_address("127.0.0.1"));
  stranger.join();
  EXPECT_TRUE(connected);
  EXPECT_EQ(failure.error, lwNetError::ConnectTimeout);
  EXPECT_EQ(failure.detail, "no incoming connection from 127.0.0.1 within 500 ms");
  EXPECT_FALSE(data.IsOpen());

  const auto nobody = listener.AcceptOne(data, lwDeadline::After(200ms));
  EXPECT_EQ(nobody.error, lwNetError::ConnectTimeout);
  EXPECT_EQ(nobody.detail, "no incoming connection within 200 ms");
}

TEST(lwListener, ReportsAnAddressItCannotBind) {
  asio::io_context context;
  lwListener listener(context);
  const auto failure = listener.Open(asio::ip::make_address("192.0.2.1"));  // not this host's
  EXPECT_EQ(failure.error, lwNetError::ConnectFailed);
  EXPECT_NE(failure.detail.find("cannot listen on 192.0.2.1"), std::string::npos);
  lwConnection data(context);
  EXPECT_EQ(listener.AcceptOne(data, lwDeadline::After(100ms)).error, lwNetError::NotConnected);
}

}  // namespace
