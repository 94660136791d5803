/*
 * Checks that form variables encode to the expected URL-encoded string, one table row per case,
 * with a fresh form for each row.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lwForm.h"

namespace {

struct FormCase {
  std::vector<std::pair<std::string, std::string>> vars;
  std::string encoded;
};

TEST(lwForm, EncodesAsFormUrlEncoded) {
  const FormCase cases[] = {
      {{}, ""},
      {{{"UID", "DEMO"}, {"PWD", "p@ss w0rd!"}}, "UID=DEMO&PWD=p%40ss+w0rd%21"},
      {{{"a", "1"}, {"a", "2"}, {"b", "3"}}, "a=1&a=2&b=3"},
      {{{"kept", "*-._"}, {"encoded", "~'()"}}, "kept=*-._&encoded=%7E%27%28%29"},
      {{{"x y", "a+b&c=d%"}}, "x+y=a%2Bb%26c%3Dd%25"},
      {{{"", ""}}, "="},
      {{{"u", "\xC3\xA9\n\r"}}, "u=%C3%A9%0A%0D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    lwForm form;
    // SetVar() must accept a name it already holds: "a" set twice stays as two pairs, in the order
    // added.
    for (const auto& [name, value] : c.vars) EXPECT_TRUE(form.SetVar(name, value));
    EXPECT_EQ(form.Encode(), c.encoded);
  }
  EXPECT_STREQ(lwForm::ContentType, "application/x-www-form-urlencoded");
}

}  // namespace
