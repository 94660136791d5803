#include <gtest/gtest.h>

#include <string>

#include "lwURI.h"

namespace {

struct AddressCase {
  const char* address;
  const char* scheme;
  const char* host;
  int port;
  const char* target;
  const char* hostHeader;
};

TEST(lwURI, ParsesAbsoluteAddresses) {
  const AddressCase cases[] = {
      {"http://example.com", "http", "example.com", 80, "/", "example.com"},
      {"HTTPS://Example.com:8443/a/b?x=1&y=%20#frag", "https", "Example.com", 8443,
       "/a/b?x=1&y=%20", "Example.com:8443"},
      {"http://127.0.0.1:80/p", "http", "127.0.0.1", 80, "/p", "127.0.0.1"},
      {"https://[::1]:8443/", "https", "::1", 8443, "/", "[::1]:8443"},
      {"https://[::1]/", "https", "::1", 443, "/", "[::1]"},
      {"http://www%2Droot.example/", "http", "www-root.example", 80, "/", "www%2Droot.example"},
      {"http://host:/x", "http", "host", 80, "/x", "host"},
      {"ws://host/chat", "ws", "host", 80, "/chat", "host"},
      {"wss://host/chat", "wss", "host", 443, "/chat", "host"},
      {"ftp://host/file.txt", "ftp", "host", 21, "/file.txt", "host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const lwURI uri(c.address);
    ASSERT_TRUE(uri.IsValid()) << uri.InvalidReason();
    EXPECT_EQ(uri.Scheme(), c.scheme);
    EXPECT_EQ(uri.Host(), c.host);
    EXPECT_EQ(uri.Port(), c.port);
    EXPECT_EQ(uri.Target(), c.target);
    EXPECT_EQ(uri.HostHeader(), c.hostHeader);
    EXPECT_FALSE(uri.HasUserInfo());
  }
}

TEST(lwURI, BackslashCountsAsSlashBeforeTheQueryOfWebSchemes) {
  const std::pair<const char*, const char*> cases[] = {
      {"http:\\\\host\\page", "http://host/page"},
      {"http:/\\host/a\\b", "http://host/a/b"},
      {"HTTPS:\\\\host:8443\\a\\b?q=\\x#f\\g", "https://host:8443/a/b?q=%5Cx#f%5Cg"},
      {"ws:\\\\host\\chat", "ws://host/chat"},
      {"ftp:\\\\host\\dir\\file", "ftp://host/dir/file"},
  };
  for (const auto& [address, expected] : cases) {
    SCOPED_TRACE(address);
    const lwURI uri(address);
    ASSERT_TRUE(uri.IsValid()) << uri.InvalidReason();
    EXPECT_EQ(uri.ToString(), expected);
  }
  // Other schemes keep the backslash, which is not allowed there.
  EXPECT_FALSE(lwURI("file:\\\\host\\x").IsValid());
}

TEST(lwURI, RefusesAddressesItCannotUse) {
  const char* cases[] = {
      "",
      "garbage",
      "http://",
      "http:///path",
      "/relative",
      "host/page",
      "http://host:99999/",
      "http://host:0/",
      "http://host:8x/",
      "http://a%0d%0ab/",
      "http://a b/",
      "://host/",
  };
  for (const char* address : cases) {
    SCOPED_TRACE(address);
    const lwURI uri(address);
    EXPECT_FALSE(uri.IsValid());
    EXPECT_FALSE(uri.InvalidReason().empty());
    EXPECT_FALSE(lwURI(address).SetVar("a", "b"));
  }
}

TEST(lwURI, RedactedFormHidesCredentials) {
  const lwURI uri("http://user:secret@host:8080/p?q=1");
  ASSERT_TRUE(uri.IsValid());
  EXPECT_TRUE(uri.HasUserInfo());
  EXPECT_EQ(uri.Host(), "host");
  EXPECT_EQ(uri.HostHeader(), "host:8080");
  EXPECT_EQ(uri.Redacted(), "http://***@host:8080/p?q=1");
  EXPECT_EQ(lwURI("http://bad:pw@host:99999/").InvalidReason().find("pw"), std::string::npos);
}

TEST(lwURI, SetVarAppendsPercentEncodedPairs) {
  lwURI uri("http://h/p?a=1#top");
  ASSERT_TRUE(uri.SetVar("q s", "a&b=c+d/\xC3\xA9~"));
  ASSERT_TRUE(uri.SetVar("empty", ""));
  EXPECT_EQ(uri.Target(), "/p?a=1&q%20s=a%26b%3Dc%2Bd%2F%C3%A9~&empty=");

  lwURI bare("http://h");
  ASSERT_TRUE(bare.SetVar("k", "v"));
  EXPECT_EQ(bare.Target(), "/?k=v");
}

}  // namespace
