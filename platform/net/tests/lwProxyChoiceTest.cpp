// The choice of proxy: no_proxy lists as libcurl reads them, proxy addresses with and without
// credentials, and the environment's variables against settings made in code.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lwProxyChoice.h"

using namespace lw::detail;

namespace {

TEST(lwProxyChoice, NoProxyListsNameHostsDomainsAndNetworks) {
  struct Case {
    const char* list;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "www.EXAMPLE.com", true},
      {".example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil", false},
      {"localhost, 127.0.0.1", "127.0.0.1", true},
      {"localhost,127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"fd00::/8", "fd12::1", true},
      {"[::1]", "::1", true},
      {"::1", "::2", false},
      {"", "example.com", false},
      {"*.example.com", "www.example.com", false},  // no wildcards but "*" alone
  };
  for (const auto& c : cases)
    EXPECT_EQ(lwNoProxyMatches(c.list, c.host), c.direct) << c.list << " / " << c.host;
}

TEST(lwProxyChoice, ProxyAddressesParseWithCredentialsKeptOutOfTheirName) {
  lwProxy proxy;
  ASSERT_FALSE(lwParseProxy("http://alice:s%40cret@proxy.example:3128", proxy));
  EXPECT_EQ(proxy.host, "proxy.example");
  EXPECT_EQ(proxy.port, 3128);
  EXPECT_EQ(proxy.shown, "proxy.example:3128");
  EXPECT_EQ(proxy.authorization, "Basic YWxpY2U6c0BjcmV0");  // alice:s@cret

  ASSERT_FALSE(lwParseProxy("[::1]", proxy));
  EXPECT_EQ(proxy.host, "::1");
  EXPECT_EQ(proxy.port, kDefaultProxyPort);
  EXPECT_EQ(proxy.shown, "[::1]:1080");
  EXPECT_EQ(proxy.authorization, "");

  const auto socks = lwParseProxy("socks5://bob:hunter2@proxy:1080", proxy);
  EXPECT_EQ(socks.error, lwNetError::UnsupportedScheme);
  const auto bad = lwParseProxy("http://bob:hunter2@", proxy);
  EXPECT_EQ(bad.error, lwNetError::InvalidAddress);
  for (const auto& failure : {socks, bad}) EXPECT_EQ(failure.detail.find("hunter2"), std::string::npos);
}

// Sets environment variables for one test and restores them after.
class lwProxyEnvironment : public ::testing::Test {
 protected:
  void Set(const char* name, const char* value) {
    if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
    else unset_.push_back(name);
    setenv(name, value, 1);
  }
  ~lwProxyEnvironment() override {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    for (const auto& name : unset_) unsetenv(name.c_str());
  }
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
      unsetenv(name);
    }
  }
  std::optional<std::string> Chosen(const lwProxySettings& settings, const char* scheme,
                                    const char* host) {
    std::optional<lwProxy> proxy;
    EXPECT_FALSE(lwChooseProxy(settings, scheme, host, proxy));
    if (!proxy) return std::nullopt;
    return proxy->shown;
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::string> unset_;
};

TEST_F(lwProxyEnvironment, VariablesAreReadAsLibcurlReadsThem) {
  const lwProxySettings fromEnvironment;
  Set("HTTP_PROXY", "upper:1");  // never read: a CGI request's "Proxy:" field arrives as it
  EXPECT_EQ(Chosen(fromEnvironment, "http", "example.com"), std::nullopt);
  Set("http_proxy", "lower:2");
  Set("HTTPS_PROXY", "secure:3");
  EXPECT_EQ(Chosen(fromEnvironment, "http", "example.com"), "lower:2");
  EXPECT_EQ(Chosen(fromEnvironment, "https", "example.com"), "secure:3");
  Set("https_proxy", "secure-lower:4");
  EXPECT_EQ(Chosen(fromEnvironment, "https", "example.com"), "secure-lower:4");
  Set("NO_PROXY", "example.com");
  EXPECT_EQ(Chosen(fromEnvironment, "https", "www.example.com"), std::nullopt);
  EXPECT_EQ(Chosen(fromEnvironment, "https", "example.org"), "secure-lower:4");

  // Code's own settings win; the environment can be left out altogether.
  lwProxySettings inCode;
  inCode.address = "code:5";
  inCode.noProxy = "";
  EXPECT_EQ(Chosen(inCode, "https", "www.example.com"), "code:5");
  inCode.address = "";
  EXPECT_EQ(Chosen(inCode, "http", "example.org"), std::nullopt);
  lwProxySettings ignoring;
  ignoring.fromEnvironment = false;
  EXPECT_EQ(Chosen(ignoring, "http", "example.org"), std::nullopt);
  Set("all_proxy", "every:6");
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  EXPECT_EQ(Chosen(fromEnvironment, "https", "example.org"), "every:6");
}

}  // namespace
