// Proxies through lwHTTPClient: Debian's tinyproxy for http (absolute-form) and https (a CONNECT
// tunnel in which TLS verifies the origin), set in code or by the environment; and hostile
// proxies that break the tunnel. Proxy credentials never show in errors or the log.
#include <gtest/gtest.h>

#include "lwClientTestSupport.h"
#include "lwHTTPClient.h"
#include "lwTinyproxy.h"

using namespace lwclienttest;
using namespace std::chrono_literals;
using lwtest::NginxServer;
using lwtest::RawResponder;
using lwtest::Tinyproxy;

namespace {

constexpr const char* kSecret = "s3cret-proxy-pw";

// One nginx and one tinyproxy serve the whole suite, and the proxy's log is read by several tests.
// A test that looks for its own request there needs a text that no other request contains.
class lwHTTPClientProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = NginxServer::Start();
    proxy_ = Tinyproxy::Start({"alice", kSecret});
  }
  static void TearDownTestSuite() {
    proxy_.reset();
    nginx_.reset();
  }
  void SetUp() override {
    ASSERT_NE(nginx_, nullptr) << "nginx did not start";
    ASSERT_NE(proxy_, nullptr) << "tinyproxy did not start";
  }
  // The password goes into the URL as it is, so it must not hold characters with a meaning there,
  // such as "@" or "/".
  static std::string ProxyWith(const std::string& password) {
    return "http://alice:" + password + "@" + proxy_->Address();
  }
  // Looks through each place where the client gives out text: the message, the source and the log.
  static void ExpectNoSecret(const lwHTTPClient& client) {
    for (const std::string& text : {client.ErrorMessage(), client.ErrorSource(), client.Log()})
      EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  }
  static inline std::unique_ptr<NginxServer> nginx_;
  static inline std::unique_ptr<Tinyproxy> proxy_;
};

TEST_F(lwHTTPClientProxy, HttpAndHttpsGoThroughTinyproxyWithCredentials) {
  lwHTTPClient client;
  client.SetSSLContext(TrustingSandbox());
  client.SetProxy(ProxyWith(kSecret));
  // Logging is turned on so that ExpectNoSecret() has a log of the exchange to search.
  client.LogResponse = true;
  for (const std::string& url : {nginx_->HttpUrl("/index.html"), nginx_->HttpsUrl("/index.html"),
                                 nginx_->HttpsUrl("/big.bin")}) {
    SCOPED_TRACE(url);
    const auto response = client.Execute(url);
    ASSERT_NE(response, nullptr) << client.ErrorMessage() << "\n" << proxy_->Log();
    EXPECT_EQ(response->StatusCode, 200);
    if (url.ends_with("big.bin"))
      EXPECT_EQ(response->Content.size(), size_t(NginxServer::kBigFileSize));
    else
      EXPECT_NE(response->Content.find("Loomwire test page"), std::string::npos);
    ExpectNoSecret(client);
  }
  // http went as an absolute-form request, https through a tunnel.
  const std::string log = proxy_->Log();
  // The request line in the proxy's log carries the whole URL, which a client sends only when it
  // talks to a proxy.
  EXPECT_NE(log.find("GET " + nginx_->HttpUrl("/index.html")), std::string::npos) << log;
  // For https the proxy learns just the host and port; the path travels inside the tunnel.
  EXPECT_NE(log.find("CONNECT localhost:" + std::to_string(nginx_->HttpsPort())), std::string::npos) << log;
}

TEST_F(lwHTTPClientProxy, WrongCredentialsAreRefusedWithoutShowingThem) {
  lwHTTPClient client;
  client.SetSSLContext(TrustingSandbox());
  // The wrong password still contains kSecret, so ExpectNoSecret() would find it if it showed up
  // in an error.
  client.SetProxy(ProxyWith(std::string(kSecret) + "-wrong"));
  // Over a tunnel, CONNECT's answer fails the request. (tinyproxy answers 401, not 407.)
  EXPECT_EQ(client.Execute(nginx_->HttpsUrl("/index.html")), nullptr);
  // With https there is no response to hand out, since the tunnel never opened and the origin was
  // not reached; the refusal therefore becomes an error.
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::ProxyFailed));
  EXPECT_NE(client.ErrorMessage().find("CONNECT to localhost:" + std::to_string(nginx_->HttpsPort()) +
                                       " answered 401"),
            std::string::npos) << client.ErrorMessage();
  EXPECT_NE(client.ErrorSource().find("through proxy " + proxy_->Address()), std::string::npos)
      << client.ErrorSource();
  ExpectNoSecret(client);
  // For plain http the proxy's answer is the response.
  const auto response = client.Execute(nginx_->HttpUrl("/index.html"));
  ASSERT_NE(response, nullptr) << client.ErrorMessage();
  // The same refusal as above, but here the proxy's 401 comes back as an ordinary response and not
  // as ProxyFailed.
  EXPECT_EQ(response->StatusCode, 401);
}

TEST_F(lwHTTPClientProxy, TheTunnelCarriesTlsWithTheOriginVerified) {
  // Not trusting the sandbox CA, the client refuses nginx's certificate through the tunnel
  // as it would directly.
  ScopedEnv noCa("SSL_CERT_FILE", nullptr);
  // No SetSSLContext() call here, so the client verifies with its default trust, and SSL_CERT_FILE
  // is cleared above because it could add the sandbox CA to that.
  lwHTTPClient client;
  client.SetProxy(ProxyWith(kSecret));
  EXPECT_EQ(client.Execute(nginx_->HttpsUrl("/index.html")), nullptr);
  // TlsHandshake and not ProxyFailed: the tunnel opened, and the fault is put down to the origin,
  // whose name the source must show.
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::TlsHandshake)) << client.ErrorMessage();
  EXPECT_NE(client.ErrorMessage().find("certificate verify failed"), std::string::npos)
      << client.ErrorMessage();
  EXPECT_NE(client.ErrorSource().find("TLS handshake with localhost:"), std::string::npos)
      << client.ErrorSource();
}

TEST_F(lwHTTPClientProxy, TheEnvironmentNamesTheProxyUnlessTurnedOffOrExcepted) {
  ScopedEnv httpProxy("http_proxy", ProxyWith(kSecret).c_str());
  // Both spellings are cleared, or an exception set on the machine running the test could send the
  // request past the proxy.
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  // The query string has no effect on the file served; it marks the request so that it can be
  // found in the proxy's log.
  const std::string url = nginx_->HttpUrl("/empty.html?through=environment");
  {
    lwHTTPClient client;
    ASSERT_NE(client.Execute(url), nullptr) << client.ErrorMessage();
    EXPECT_NE(proxy_->Log().find("through=environment"), std::string::npos);
  }
  // Makes one request with a new client and its own marker. The request must succeed and yet leave
  // no trace in the proxy's log, which together show that it went straight to nginx. http_proxy
  // stays set throughout.
  const auto direct = [&](const char* marker, auto setUp) {
    lwHTTPClient client;
    setUp(client);
    const std::string marked = nginx_->HttpUrl(std::string("/empty.html?") + marker);
    ASSERT_NE(client.Execute(marked), nullptr) << client.ErrorMessage();
    EXPECT_EQ(proxy_->Log().find(marker), std::string::npos) << marker;
  };
  direct("turned-off", [](lwHTTPClient& client) { client.SetProxyFromEnvironment(false); });
  direct("excepted-in-code", [](lwHTTPClient& client) { client.SetNoProxy("localhost,127.0.0.1"); });
  direct("no-proxy-in-code", [](lwHTTPClient& client) { client.SetProxy(""); });
  // Set only after the cases in code, so that none of those can pass because of it. It hides the
  // earlier cleared value until the end of the test, when the two are undone in reverse order.
  ScopedEnv except("no_proxy", "127.0.0.0/8");
  direct("excepted-by-environment", [](lwHTTPClient&) {});
}

TEST(lwHTTPClientHostileProxy, EachBrokenTunnelFailsWithinTheConnectTimeout) {
  struct Case {
    const char* name;
    std::string reply;
    RawResponder::Mode mode;
    lwNetError error;
    const char* detail;
  };
  // The error tells how far the tunnel got. After a 200 the proxy has done its part, so a closed
  // connection counts as a TLS failure; silence is a connect time-out; the other rows are the
  // proxy's failure. Bytes behind the answer are refused because in TLS the client speaks first,
  // so they cannot come from the origin's handshake.
  const Case cases[] = {
      {"200 then closed", "HTTP/1.1 200 Connection established\r\n\r\n",
       RawResponder::Mode::ReplyThenClose, lwNetError::TlsHandshake, ""},
      {"407", Reply("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"x\"\r\n"),
       RawResponder::Mode::ReplyThenClose, lwNetError::ProxyFailed, "answered 407 Proxy Authentication Required"},
      {"endless head", "HTTP/1.1 200 Connection established\r\n", RawResponder::Mode::EndlessHead,
       lwNetError::ProxyFailed, "its answer to CONNECT is over 65536 bytes"},
      {"silent", "", RawResponder::Mode::Stall, lwNetError::ConnectTimeout,
       "no answer to CONNECT within 1 s"},
      {"closed at once", "", RawResponder::Mode::CloseAtOnce, lwNetError::ProxyFailed,
       "closed the connection before answering CONNECT"},
      {"bytes after the answer", "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       RawResponder::Mode::ReplyThenStall, lwNetError::ProxyFailed, "bytes after its answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawResponder proxy(c.reply, c.mode);
    lwHTTPClient client;
    // The "silent" row expects this second in its message.
    client.SetConnectTimeout(1s);
    client.SetProxy(std::string("http://bob:") + kSecret + "@127.0.0.1:" + std::to_string(proxy.Port()));
    // The origin's name is passed to the proxy in CONNECT, as checked below, so this made-up host
    // need not exist.
    EXPECT_EQ(client.Execute("https://origin.example:8443/"), nullptr);
    EXPECT_EQ(client.ErrorCode(), Code(c.error)) << client.ErrorMessage();
    EXPECT_NE(client.ErrorMessage().find(c.detail), std::string::npos) << client.ErrorMessage();
    for (const std::string& text : {client.ErrorMessage(), client.ErrorSource()})
      EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    // A peer that closes at once may not have read anything, so there is no request to check in
    // that row.
    if (c.mode != RawResponder::Mode::CloseAtOnce) {
      const std::string sent = proxy.Received();
      EXPECT_EQ(sent.rfind("CONNECT origin.example:8443 HTTP/1.1\r\n", 0), 0u) << sent;
      // The credentials go out with the first CONNECT, without waiting for a 407 to ask for them.
      EXPECT_NE(sent.find("\r\nProxy-Authorization: Basic "), std::string::npos) << sent;
    }
  }
}

}  // namespace
