// The forms of address lwFTPClient::Connect takes, and the ones it refuses.
#include <gtest/gtest.h>

#include <string>

#include "lwFTPAddress.h"

namespace {

using lw::detail::lwParseFTPAddress;

TEST(FTPAddress, SchemesPortsAndBareHosts) {
  const struct {
    const char* text;
    const char* host;
    uint16_t port;
    bool tls, implicit;
  } cases[] = {
      {"ftp://ftp.example.org", "ftp.example.org", 21, false, false},
      {"ftp.example.org", "ftp.example.org", 21, false, false},
      {"127.0.0.1:2121", "127.0.0.1", 2121, false, false},
      {"FTP://Example.org:21/some/path", "Example.org", 21, false, false},
      {"ftps://localhost", "localhost", 21, true, false},
      {"FTPS://localhost:2990", "localhost", 2990, true, false},
      {"ftps://localhost:990", "localhost", 990, true, true},
      {"ftp://localhost:990", "localhost", 990, false, false},
      {"ftp://[::1]:2121", "::1", 2121, false, false},
      {"ftp://user:secret@host.example", "host.example", 21, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const auto address = lwParseFTPAddress(c.text, problem);
    ASSERT_TRUE(address.has_value()) << problem;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->tls, c.tls);
    EXPECT_EQ(address->implicit, c.implicit);
  }
}

TEST(FTPAddress, RefusedWithAReason) {
  for (const char* text : {"http://example.org", "sftp://example.org", "ftp://", "ftp://host:0",
                           "ftp://host:65536", "ftp://host:99999", "ftp://host:12x", "ftp://ho st", ""}) {
    SCOPED_TRACE(text);
    std::string problem;
    EXPECT_FALSE(lwParseFTPAddress(text, problem).has_value());
    EXPECT_NE(problem, "");
  }
}

TEST(FTPAddress, PeerBracketsAnIPv6Address) {
  std::string problem;
  EXPECT_EQ(lwParseFTPAddress("ftp://[::1]:21", problem)->Peer(), "[::1]:21");
  EXPECT_EQ(lwParseFTPAddress("localhost:2121", problem)->Peer(), "localhost:2121");
}

}  // namespace
