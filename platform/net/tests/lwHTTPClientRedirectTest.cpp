// Redirects through lwHTTPClient: off by default; when on, nginx's relative and absolute
// Locations, the methods each status keeps or changes, the limit, and https to http.
#include <gtest/gtest.h>

#include "lwClientTestSupport.h"
#include "lwForm.h"
#include "lwHTTPClient.h"

using namespace lwclienttest;
using lwtest::NginxServer;
using lwtest::RawResponder;

namespace {

class lwHTTPClientRedirect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nginx_ = NginxServer::Start(); }
  static void TearDownTestSuite() { nginx_.reset(); }
  void SetUp() override { ASSERT_NE(nginx_, nullptr) << "nginx did not start"; }
  static inline std::unique_ptr<NginxServer> nginx_;
};

TEST_F(lwHTTPClientRedirect, OffByDefaultTheRedirectIsTheResponse) {
  lwHTTPClient client;
  const auto moved = client.Execute(nginx_->HttpUrl("/moved"));
  ASSERT_NE(moved, nullptr) << client.ErrorMessage();
  EXPECT_EQ(moved->StatusCode, 301);
  EXPECT_EQ(moved->FinalAddress, nginx_->HttpUrl("/moved"));
}

TEST_F(lwHTTPClientRedirect, FollowsRelativeAndAbsoluteLocationsToTheFinalAddress) {
  lwHTTPClient client;
  client.SetSSLContext(TrustingSandbox());
  client.SetFollowRedirects(true);
  client.LogResponse = true;
  struct Case {
    std::string from, to;
  };
  for (const Case& c : {Case{nginx_->HttpUrl("/moved"), nginx_->HttpUrl("/index.html")},
                        // https /hop -> https /moved (absolute) -> /index.html (relative)
                        Case{nginx_->HttpsUrl("/hop"), nginx_->HttpsUrl("/index.html")}}) {
    SCOPED_TRACE(c.from);
    const auto response = client.Execute(c.from);
    ASSERT_NE(response, nullptr) << client.ErrorMessage();
    EXPECT_EQ(response->StatusCode, 200);
    EXPECT_NE(response->Content.find("Loomwire test page"), std::string::npos);
    EXPECT_EQ(response->FinalAddress, c.to);
  }
  // The log holds each hop.
  EXPECT_NE(client.Log().find("> GET /hop HTTP/1.1\n< HTTP/1.1 302"), std::string::npos) << client.Log();
  EXPECT_NE(client.Log().find("> GET /index.html HTTP/1.1\n< HTTP/1.1 200"), std::string::npos);
}

TEST_F(lwHTTPClientRedirect, HttpsToHttpOnlyWhenAllowed) {
  lwHTTPClient client;
  client.SetSSLContext(TrustingSandbox());
  client.SetFollowRedirects(true);
  EXPECT_EQ(client.Execute(nginx_->HttpsUrl("/to-http")), nullptr);
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::RedirectRefused));
  EXPECT_NE(client.ErrorMessage().find("from https to http (" + nginx_->HttpUrl("/index.html") +
                                       "), which is not allowed"),
            std::string::npos) << client.ErrorMessage();
  client.SetAllowRedirectToHttp(true);
  const auto response = client.Execute(nginx_->HttpsUrl("/to-http"));
  ASSERT_NE(response, nullptr) << client.ErrorMessage();
  EXPECT_EQ(response->FinalAddress, nginx_->HttpUrl("/index.html"));
}

TEST(lwHTTPClientRedirectPeer, EachStatusKeepsOrDropsTheMethodAndBody) {
  struct Case {
    const char* status;
    bool keepsPost;
  };
  for (const Case& c : {Case{"301 Moved Permanently", false}, Case{"302 Found", false},
                        Case{"303 See Other", false}, Case{"307 Temporary Redirect", true},
                        Case{"308 Permanent Redirect", true}}) {
    SCOPED_TRACE(c.status);
    RawResponder landing(Reply("200 OK", "", "landed"));
    RawResponder first(Reply(c.status, "Location: " + Local(landing.Port(), "/landing?x=1") + "\r\n"));
    lwHTTPClient client;
    client.SetFollowRedirects(true);
    lwForm form;
    form.SetVar("user", "demo");
    const auto response = client.Execute(Local(first.Port(), "/login"), std::nullopt, form);
    ASSERT_NE(response, nullptr) << client.ErrorMessage();
    EXPECT_EQ(response->Content, "landed");
    EXPECT_EQ(response->FinalAddress, Local(landing.Port(), "/landing?x=1"));
    const std::string second = landing.Received();
    if (c.keepsPost) {
      EXPECT_EQ(second.rfind("POST /landing?x=1 HTTP/1.1\r\n", 0), 0u) << second;
      EXPECT_NE(second.find("\r\n\r\nuser=demo"), std::string::npos) << second;
    } else {
      EXPECT_EQ(second.rfind("GET /landing?x=1 HTTP/1.1\r\n", 0), 0u) << second;
      EXPECT_EQ(second.find("user=demo"), std::string::npos) << second;
      EXPECT_EQ(second.find("Content-Length"), std::string::npos) << second;
    }
  }
}

TEST(lwHTTPClientRedirectPeer, LimitLoopsAndBadLocations) {
  RawResponder loop(Reply("302 Found", "Location: /again\r\n"));
  lwHTTPClient client;
  client.SetFollowRedirects(true);
  client.SetRedirectLimit(3);
  EXPECT_EQ(client.Execute(Local(loop.Port(), "/")), nullptr);
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::RedirectRefused));
  EXPECT_NE(client.ErrorMessage().find("more than 3 redirects"), std::string::npos);
  EXPECT_EQ(loop.Connections(), 4);

  struct Case {
    std::string location;
    const char* detail;
  };
  for (const Case& c : {Case{"ftp://127.0.0.1/file", "leads to \"ftp\" (only http and https)"},
                        Case{"http://[::1", "not a valid address"}}) {
    RawResponder bad(Reply("301 Moved Permanently", "Location: " + c.location + "\r\n"));
    EXPECT_EQ(client.Execute(Local(bad.Port(), "/")), nullptr) << c.location;
    EXPECT_EQ(client.ErrorCode(), Code(lwNetError::RedirectRefused));
    EXPECT_NE(client.ErrorMessage().find(c.detail), std::string::npos) << client.ErrorMessage();
  }
  // Without a Location, with an empty one, or with a status that is no redirect, the
  // response is the answer.
  for (const std::string& reply : {Reply("302 Found", ""), Reply("302 Found", "Location: \r\n"),
                                   Reply("304 Not Modified", "Location: /x\r\n")}) {
    RawResponder plain(reply);
    const auto response = client.Execute(Local(plain.Port(), "/"));
    ASSERT_NE(response, nullptr) << client.ErrorMessage();
    EXPECT_EQ(plain.Connections(), 1);
  }
}

// Of two Location fields the first is taken, as browsers do.
TEST(lwHTTPClientRedirectPeer, TheFirstOfTwoLocationsIsFollowed) {
  RawResponder landing(Reply("200 OK", "", "landed"));
  RawResponder first(Reply("302 Found", "Location: " + Local(landing.Port(), "/first") +
                                            "\r\nLocation: /second\r\n"));
  lwHTTPClient client;
  client.SetFollowRedirects(true);
  const auto response = client.Execute(Local(first.Port(), "/"));
  ASSERT_NE(response, nullptr) << client.ErrorMessage();
  EXPECT_EQ(response->FinalAddress, Local(landing.Port(), "/first"));
}

// User info of the first address is never sent, and never shown in the final address.
TEST(lwHTTPClientRedirectPeer, NothingOfTheFirstOriginGoesToTheNext) {
  RawResponder landing(Reply("200 OK", "", "landed"));
  RawResponder first(Reply("302 Found", "Location: http://localhost:" +
                                             std::to_string(landing.Port()) + "/\r\n"));
  lwHTTPClient client;
  client.SetFollowRedirects(true);
  const auto response = client.Execute("http://alice:s3cret@127.0.0.1:" + std::to_string(first.Port()) + "/");
  ASSERT_NE(response, nullptr) << client.ErrorMessage();
  for (const std::string& sent : {first.Received(), landing.Received()}) {
    EXPECT_EQ(sent.find("Authorization"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Cookie"), std::string::npos) << sent;
  }
  EXPECT_EQ(response->FinalAddress, "http://localhost:" + std::to_string(landing.Port()) + "/");
}

}  // namespace
