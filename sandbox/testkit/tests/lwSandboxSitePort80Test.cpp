// The sandbox site on port 80, inside a private network namespace of the test's own (the test
// program's main enters it; where the system allows none, the test is skipped with the reason).
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "lwPrivateNetwork.h"
#include "lwSandboxSite.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

int StatusOfHome(int port) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(20));
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response.result_int();
}

TEST(SandboxSitePort80, ListensOnPort80) {
  if (!lwtest::PrivateNetworkFailure().empty()) GTEST_SKIP() << lwtest::PrivateNetworkFailure();
  auto site = lwtest::SandboxSite::Start({.port80 = true});
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->HttpPort(), 80);
  EXPECT_EQ(site->HttpUrl("/"), "http://127.0.0.1:80/");
  EXPECT_EQ(StatusOfHome(80), 200);
}

}  // namespace
