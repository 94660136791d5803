// Where a redirect leads: Locations resolved against the current address as RFC 3986 says,
// and which hops change the method.
#include <gtest/gtest.h>

#include "lwRedirect.h"

using namespace lw::detail;

namespace {

// Each Location against the address it came from: where it leads (dot segments removed as
// RFC 3986 5.2.4 says, bytes a URI cannot hold percent-encoded, as browsers send them), no
// redirect at all (an empty Location), or the refusal.
TEST(lwRedirect, LocationsResolveAgainstTheCurrentAddress) {
  struct Case {
    const char* current;
    const char* location;
    const char* next;     // nullptr: no hop
    const char* refusal;  // a part of the failure's detail, or nullptr
  };
  const Case cases[] = {
      {"http://h:81/a/b?q=1", "/index.html", "http://h:81/index.html", nullptr},
      {"http://h/a/b", "c", "http://h/a/c", nullptr},
      {"http://h/a/b", "../c?x=y#frag", "http://h/c?x=y", nullptr},
      {"http://h/a/b", "?only=query", "http://h/a/b?only=query", nullptr},
      {"https://h/a", "//other.example/p", "https://other.example/p", nullptr},
      {"http://h/a", "https://h/a", "https://h/a", nullptr},
      {"http://h:80/a", "http://h:8080/a", "http://h:8080/a", nullptr},
      // Dot segments, above the root too.
      {"http://h/up", "../index.html", "http://h/index.html", nullptr},
      {"http://h/up", "../../a/./b/../c", "http://h/a/c", nullptr},
      {"http://h/up", "/../x", "http://h/x", nullptr},
      {"http://h/up", "..", "http://h/", nullptr},
      {"http://h/up", "http://other/../../x", "http://other/x", nullptr},
      {"http://h/up", "//other/a/../b", "http://other/b", nullptr},
      {"http://h/up", "/%2e%2e/b", "http://h/b", nullptr},
      // What a URI cannot hold is sent percent-encoded.
      {"http://h/up", "a b", "http://h/a%20b", nullptr},
      {"http://h/up", "/caf\xc3\xa9/", "http://h/caf%C3%A9/", nullptr},
      {"http://h/up", "/p?q=a b|c", "http://h/p?q=a%20b%7Cc", nullptr},
      // An empty Location sends the client nowhere: the 3xx is the answer.
      {"http://h/up", "", nullptr, nullptr},
      {"http://h/up", "http://[::1", nullptr, "not a valid address"},
      {"http://h/up", "http://ex ample/", nullptr, "not a valid address"},
      {"http://h/up", "ftp://h/file", nullptr, "leads to \"ftp\" (only http and https)"},
      {"https://h/up", "http://h/", nullptr, "from https to http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " + \"" + c.location + "\"");
    std::optional<lwRedirectHop> hop;
    const auto failure = lwNextHop(302, std::string(c.location), lwURI(c.current), false, false, hop);
    if (c.refusal) {
      EXPECT_EQ(failure.error, lwNetError::RedirectRefused);
      EXPECT_NE(failure.detail.find(c.refusal), std::string::npos) << failure.detail;
      EXPECT_FALSE(hop);
      continue;
    }
    ASSERT_FALSE(failure) << failure.detail;
    ASSERT_EQ(hop.has_value(), c.next != nullptr);
    if (hop) {
      EXPECT_EQ(hop->next.ToString(), c.next);
    }
  }
}

TEST(lwRedirect, StatusesAndPostsDecideTheNextMethod) {
  const lwURI current("http://h/form");
  struct Case {
    int status;
    bool wasPost;
    bool followed;
    bool asGet;
  };
  // 301 and 302 turn into a GET after a POST, 303 does so in both of its rows, and 307 and 308
  // keep the method.
  for (const Case& c : {Case{301, true, true, true}, Case{302, true, true, true},
                        Case{303, true, true, true}, Case{303, false, true, true},
                        Case{307, true, true, false}, Case{308, true, true, false},
                        Case{301, false, true, false}, Case{300, false, false, false},
                        Case{304, false, false, false}, Case{200, false, false, false}}) {
    std::optional<lwRedirectHop> hop;
    // Not following is no failure: 300, 304 and 200 return without an error and leave hop empty.
    EXPECT_FALSE(lwNextHop(c.status, std::string("/next"), current, c.wasPost, false, hop));
    ASSERT_EQ(hop.has_value(), c.followed) << c.status;
    if (hop) {
      EXPECT_EQ(hop->asGet, c.asGet) << c.status << (c.wasPost ? " after POST" : "");
    }
  }
}

}  // namespace
