// Where a redirect leads: Locations resolved against the current address as RFC 3986 says,
// and which hops change the method.
#include <gtest/gtest.h>

#include "lwRedirect.h"

using namespace lw::detail;

namespace {

// Each row asks lwNextHop for the hop after a 302 with wasPost false and compares the new address
// as text. "/index.html" keeps host and port 81, "c" replaces the last segment of /a/b,
// "../c?x=y#frag" climbs one folder and loses its fragment, and "//other.example/p" takes just the
// scheme from the current address.
TEST(lwRedirect, LocationsResolveAgainstTheCurrentAddress) {
  struct Case {
    const char* current;
    const char* location;
    const char* next;
  };
  const Case cases[] = {
      {"http://h:81/a/b?q=1", "/index.html", "http://h:81/index.html"},
      {"http://h/a/b", "c", "http://h/a/c"},
      {"http://h/a/b", "../c?x=y#frag", "http://h/c?x=y"},
      {"http://h/a/b", "?only=query", "http://h/a/b?only=query"},
      {"https://h/a", "//other.example/p", "https://other.example/p"},
      {"http://h/a", "https://h/a", "https://h/a"},
      {"http://h:80/a", "http://h:8080/a", "http://h:8080/a"},
  };
  for (const Case& c : cases) {
    std::optional<lwRedirectHop> hop;
    const auto failure = lwNextHop(302, std::string(c.location), lwURI(c.current), false, false, hop);
    ASSERT_FALSE(failure) << c.location << ": " << failure.detail;
    // The hop is dereferenced on the next line, so a row without one has to end the test here.
    ASSERT_TRUE(hop) << c.location;
    EXPECT_EQ(hop->next.ToString(), c.next) << c.location;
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
