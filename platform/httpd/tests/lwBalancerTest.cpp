// The sandbox's nginx balancer in front of two lwhttpd processes: both serve, and the shop keeps
// answering while one of them is stopped; over HTTP with X-Forwarded-For, or passing connections
// whole after a PROXY header.
#include <gtest/gtest.h>

#include <set>

#include "lwHttpdProcess.h"
#include "lwPeerProcess.h"
#include "lwRawClient.h"
#include "lwTestKit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lwhttpdtest;

namespace {

// The body of one GET through a fresh connection, or the status line when it is not 200.
std::string Fetch(int port, const std::string& target) {
  RawClient client(port);
  client.Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  std::string reply = client.ReadToClose();
  if (reply.rfind("HTTP/1.1 200 ", 0) != 0) return reply.substr(0, reply.find("\r\n"));
  return reply.substr(reply.find("\r\n\r\n") + 4);
}

void SpreadsRequestsAndSkipsAStoppedBackend(bool proxyProtocol) {
  ScratchFolder scratch;
  std::vector<std::string> flags = {"--trusted-proxy", "127.0.0.1"};
  if (proxyProtocol) flags.push_back("--proxy-protocol");
  HttpdProcess one(scratch, "greeting = one\n", flags, "one");
  HttpdProcess two(scratch, "greeting = two\n", flags, "two");
  ASSERT_GT(one.Port(), 0);
  ASSERT_GT(two.Port(), 0);

  fs::path certs = fs::path(lwtest::CaFile()).parent_path();
  std::vector<std::string> argv = {"/usr/bin/python3", lwtest::SourceDir() + "/sandbox/run-balancer",
                                   "--backend", "127.0.0.1:" + std::to_string(one.Port()),
                                   "--backend", "127.0.0.1:" + std::to_string(two.Port()),
                                   "--cert-dir", certs.string()};
  if (proxyProtocol) argv.push_back("--proxy-protocol");
  auto balancer = lwtest::PeerProcess::Start("balancer", argv);
  ASSERT_TRUE(balancer);
  int port = balancer->Port("port");

  std::set<std::string> answers;
  for (int i = 0; i < 6; ++i) answers.insert(Fetch(port, "/prg/hello?AMT=1"));
  EXPECT_EQ(answers, (std::set<std::string>{"one|1", "two|1"}));
  EXPECT_EQ(Fetch(port, "/prg/client"), "127.0.0.1 http");

  ASSERT_TRUE(one.Stop());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Fetch(port, "/prg/hello?AMT=2"), "two|2");
}

TEST(lwBalancer, SpreadsRequestsAndSkipsAStoppedBackend) { SpreadsRequestsAndSkipsAStoppedBackend(false); }

TEST(lwBalancer, WithProxyProtocolSpreadsConnectionsAndSkipsAStoppedBackend) {
  SpreadsRequestsAndSkipsAStoppedBackend(true);
}

}  // namespace
