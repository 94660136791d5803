// lwSocket with hand-built lwHTTPRequest / lwHTTPResponse, against canned peers and the
// sandbox site.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "lwForm.h"
#include "lwHTTPRequest.h"
#include "lwHTTPResponse.h"
#include "lwSocket.h"
#include "lwTestKit.h"

using namespace std::chrono_literals;
using lwtest::RawResponder;

namespace {

TEST(lwSocket, NewRefusesKindsOtherThanIpv4Tcp) {
  struct KindCase {
    int family, type, protocol, error;
  };
  const KindCase cases[] = {
      {10, 1, 0, EAFNOSUPPORT},    // IPv6
      {1, 1, 0, EAFNOSUPPORT},     // Unix
      {2, 2, 0, ESOCKTNOSUPPORT},  // datagram
      {2, 3, 0, ESOCKTNOSUPPORT},  // raw
      {2, 1, 17, EPROTONOSUPPORT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + "," + std::to_string(c.type) + "," +
                 std::to_string(c.protocol));
    const auto socket = lwSocket::New(c.family, c.type, c.protocol);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->ErrorCode(), c.error);
    EXPECT_EQ(socket->ErrorText(c.error), std::strerror(c.error));
    EXPECT_FALSE(socket->Connect("127.0.0.1", 80));
    EXPECT_EQ(socket->ErrorCode(), c.error);
  }
  for (const int protocol : {0, 6}) EXPECT_EQ(lwSocket::New(2, 1, protocol)->ErrorCode(), 0);
}

TEST(lwSocket, ConnectFailuresCarryErrnoCodes) {
  // The unknown host must fail here, not at a DNS server elsewhere.
  if (!lwtest::PrivateNamesFailure().empty()) GTEST_SKIP() << lwtest::PrivateNamesFailure();
  const auto socket = lwSocket::New(2, 1, 0);
  const int port = lwtest::FreePort();
  EXPECT_FALSE(socket->Connect("127.0.0.1", port));
  EXPECT_EQ(socket->ErrorCode(), ECONNREFUSED);
  EXPECT_EQ(socket->ErrorText(socket->ErrorCode()), "Connection refused");
  EXPECT_EQ(socket->ErrorSource(),
            "lwSocket::Connect: connect to 127.0.0.1:" + std::to_string(port));
  socket->destroy();
  socket->destroy();

  EXPECT_FALSE(socket->Connect(lwtest::kUnresolvableHost, 80));
  EXPECT_EQ(socket->ErrorCode(), lwSocket::kHostNotFound);
  EXPECT_EQ(socket->ErrorText(lwSocket::kHostNotFound), "Host not found");

  EXPECT_FALSE(socket->Connect("::1", 80));  // an IPv4 socket takes IPv4 addresses only
  EXPECT_EQ(socket->ErrorCode(), EAFNOSUPPORT);

  EXPECT_FALSE(socket->Connect("127.0.0.1", 70000));
  EXPECT_EQ(socket->ErrorCode(), EINVAL);
}

TEST(lwSocket, RequestPutsTheFormOnTheWireAndRecvReadsTheReply) {
  RawResponder peer(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 7\r\nConnection: close\r\n"
      "\r\nWelcome");
  ASSERT_NE(peer.Port(), 0);
  const auto socket = lwSocket::New(2, 1, 0);
  ASSERT_TRUE(socket->Connect("localhost", peer.Port())) << socket->ErrorMessage();
  EXPECT_EQ(lwSocket::InetNtoA(socket->RemoteAddr()), "127.0.0.1");
  EXPECT_EQ(socket->RemotePort(), peer.Port());
  EXPECT_EQ(socket->RemoteName(), "localhost");

  lwForm form;
  form.SetVar("UID", "DEMO");
  form.SetVar("PWD", "a b&c");
  lwHTTPRequest request(socket);
  lwHTTPResponse reply(socket);
  request.Command = "POST";
  request.KeepAlive(false);
  request.Host("localhost:80");
  request.Path("/Login");
  request.Content = form;
  const int64_t sent = request.send();
  ASSERT_GT(sent, 0) << socket->ErrorMessage();
  EXPECT_EQ(socket->BytesSent(), sent);

  const std::string wire = peer.Received();
  const std::string body = "UID=DEMO&PWD=a+b%26c";
  EXPECT_EQ(int64_t(wire.size()), sent);
  EXPECT_EQ(wire.rfind("POST /Login HTTP/1.1\r\n", 0), 0u) << wire;
  for (const std::string& field :
       std::vector<std::string>{"\r\nHost: localhost:80\r\n", "\r\nConnection: close\r\n",
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
                                "\r\nUser-Agent: Loomwire/0.1\r\n"})
    EXPECT_NE(wire.find(field), std::string::npos) << field << " in\n" << wire;
  EXPECT_EQ(wire.substr(wire.size() - body.size() - 4), "\r\n\r\n" + body);

  ASSERT_TRUE(reply.Recv()) << socket->ErrorMessage();
  EXPECT_EQ(reply.StatusCode, 200);
  EXPECT_EQ(reply.StartLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.ContentType(), "text/html");
  EXPECT_EQ(reply.Content, "Welcome");
  EXPECT_EQ(socket->BytesReceived(), reply.BytesReceived);
  socket->destroy();
  EXPECT_FALSE(reply.Recv());
  EXPECT_EQ(socket->ErrorCode(), ENOTCONN);
}

TEST(lwSocket, RequestRefusesHeaderInjection) {
  RawResponder peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const auto socket = lwSocket::New(2, 1, 0);
  ASSERT_TRUE(socket->Connect("127.0.0.1", peer.Port())) << socket->ErrorMessage();
  struct InjectionCase {
    const char* command;
    std::string host, path;
  };
  const InjectionCase cases[] = {
      {"GET", "localhost\r\nX-Evil: 1", "/"},
      {"GET", "localhost\n", "/"},
      {"GET", "localhost", "/a\r\nX-Evil: 1"},
      {"GET", "localhost", "/a b"},
      {"GET", "localhost", ""},
      {"GET /x HTTP/1.1\r\n", "localhost", "/"},
      {"", "localhost", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.path);
    lwHTTPRequest request(socket);
    request.Command = c.command;
    request.Host(c.host);
    request.Path(c.path);
    EXPECT_EQ(request.send(), -1);
    EXPECT_EQ(socket->ErrorCode(), EINVAL);
  }
  EXPECT_EQ(socket->BytesSent(), 0);
  EXPECT_EQ(peer.Received(200ms), "");
}

TEST(lwSocket, RecvFailsWhenThePeerClosesOrStalls) {
  RawResponder closing("", RawResponder::Mode::CloseAtOnce);
  const auto socket = lwSocket::New(2, 1, 0);
  ASSERT_TRUE(socket->Connect("127.0.0.1", closing.Port())) << socket->ErrorMessage();
  lwHTTPResponse unanswered(socket);
  EXPECT_FALSE(unanswered.Recv());
  EXPECT_EQ(socket->ErrorCode(), ECONNRESET);
  EXPECT_NE(socket->ErrorMessage().find("without answering"), std::string::npos)
      << socket->ErrorMessage();
  EXPECT_EQ(socket->ErrorSource(),
            "lwHTTPResponse::Recv: read response from 127.0.0.1:" + std::to_string(closing.Port()));

  RawResponder silent("", RawResponder::Mode::Stall);
  const auto waiting = lwSocket::New(2, 1, 0);
  waiting->SetRecvTimeout(200ms);
  ASSERT_TRUE(waiting->Connect("127.0.0.1", silent.Port())) << waiting->ErrorMessage();
  lwHTTPRequest request(waiting);
  ASSERT_GT(request.send(), 0) << waiting->ErrorMessage();
  lwHTTPResponse stalled(waiting);
  EXPECT_FALSE(stalled.Recv());
  EXPECT_EQ(waiting->ErrorCode(), ETIMEDOUT);
  EXPECT_EQ(waiting->ErrorMessage(), "read timed out: nothing received within 200 ms");
}

TEST(lwSocket, FramingOverTheLimitIsReportedWithStepAndBytes) {
  const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=" +
                            std::string(200 * 1024, 'e');
  RawResponder peer(reply, RawResponder::Mode::ReplyThenStall);
  const auto socket = lwSocket::New(2, 1, 0);
  ASSERT_TRUE(socket->Connect("127.0.0.1", peer.Port())) << socket->ErrorMessage();
  lwHTTPRequest request(socket);
  ASSERT_GT(request.send(), 0) << socket->ErrorMessage();
  lwHTTPResponse response(socket);
  EXPECT_FALSE(response.Recv());
  EXPECT_EQ(socket->ErrorCode(), EMSGSIZE);
  EXPECT_EQ(socket->ErrorMessage(),
            "chunked framing too large: a chunk-size line or the trailer section is over 65536 "
            "bytes");
  EXPECT_EQ(socket->ErrorSource(),
            "lwHTTPResponse::Recv: read response from 127.0.0.1:" + std::to_string(peer.Port()));
  EXPECT_GT(socket->BytesReceived(), 64 * 1024);  // what arrived is counted on failure too
}

TEST(lwSocket, RequestAndResponseWithoutASocketSayWhy) {
  lwHTTPRequest request(nullptr);
  EXPECT_EQ(request.send(), -1);
  EXPECT_EQ(request.ErrorCode(), ENOTCONN);
  EXPECT_EQ(request.ErrorSource(), "lwHTTPRequest::send");
  lwHTTPResponse response(nullptr);
  EXPECT_FALSE(response.Recv());
  EXPECT_EQ(response.ErrorCode(), ENOTCONN);
  EXPECT_EQ(response.ErrorSource(), "lwHTTPResponse::Recv");
  EXPECT_EQ(lwHTTPResponse().ErrorCode(), 0);  // a response of the HTTP client has no socket

  // With a socket, both report the socket's own error.
  const auto socket = lwSocket::New(2, 1, 0);
  lwHTTPResponse unconnected(socket);
  EXPECT_FALSE(unconnected.Recv());
  EXPECT_EQ(unconnected.ErrorCode(), ENOTCONN);
  EXPECT_EQ(unconnected.ErrorMessage(), socket->ErrorMessage());
}

TEST(lwSocket, LogsInToTheSandboxSiteByHand) {
  const auto site = lwtest::SandboxSite::Start();
  ASSERT_NE(site, nullptr);
  const auto [uid, pwd] = lwtest::SandboxSite::Login();
  const auto socket = lwSocket::New(2, 1, 0);
  ASSERT_TRUE(socket->Connect("localhost", site->HttpPort())) << socket->ErrorMessage();
  lwForm form;
  form.SetVar("UID", uid);
  form.SetVar("PWD", pwd);
  lwHTTPRequest request(socket);
  request.Command = "POST";
  request.KeepAlive(false);
  request.Host("localhost:" + std::to_string(site->HttpPort()));
  request.Path("/Login");
  request.Content = form;
  ASSERT_GT(request.send(), 0) << socket->ErrorMessage();
  lwHTTPResponse reply(socket);
  ASSERT_TRUE(reply.Recv()) << socket->ErrorMessage();
  EXPECT_EQ(reply.StatusCode, 200);
  EXPECT_NE(reply.Content.find("Welcome, " + uid), std::string::npos);
  EXPECT_TRUE(reply.GetCookie("SESSIONID").has_value());
  EXPECT_EQ(site->Received().back().host, "localhost:" + std::to_string(site->HttpPort()));
}

TEST(lwSocket, HeadAndGetShareOneConnection) {
  const auto site = lwtest::SandboxSite::Start();
  ASSERT_NE(site, nullptr);
  const auto socket = lwSocket::New(2, 1, 0);
  ASSERT_TRUE(socket->Connect("127.0.0.1", site->HttpPort())) << socket->ErrorMessage();
  lwHTTPRequest request(socket);
  request.Path("/size/1k");
  lwHTTPResponse reply(socket);

  // A HEAD response announces a length but carries no body; reading one must not wait for it.
  request.Command = "HEAD";
  ASSERT_GT(request.send(), 0) << socket->ErrorMessage();
  ASSERT_TRUE(reply.Recv()) << socket->ErrorMessage();
  EXPECT_EQ(reply.ContentLength(), 1024);
  EXPECT_EQ(reply.Content, "");

  request.Command = "GET";
  ASSERT_GT(request.send(), 0) << socket->ErrorMessage();
  ASSERT_TRUE(reply.Recv()) << socket->ErrorMessage();
  EXPECT_EQ(reply.Content.size(), 1024u);
  EXPECT_EQ(site->Received().back().host, "127.0.0.1:" + std::to_string(site->HttpPort()));
}

}  // namespace
