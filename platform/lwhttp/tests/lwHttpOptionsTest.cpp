// lwhttp's command line: curl's option names, joined short options, values attached or not,
// and clear refusals.
#include <gtest/gtest.h>

#include "lwHttpOptions.h"

namespace {

// A refused command line is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value; the caller's test goes on with whatever Parse had filled in.
lwHttpOptions Parsed(const std::vector<std::string>& arguments) {
  lwHttpOptions options;
  std::string error;
  EXPECT_TRUE(options.Parse(arguments, error)) << error;
  return options;
}

TEST(lwHttpOptions, CurlsOptionsMeanWhatTheyMeanInCurl) {
  // "-sSfL" is four flags in one argument, "-XPATCH" carries its value attached, and "Accept:json"
  // has no space after the colon.
  auto o = Parsed({"-sSfL", "-XPATCH", "-H", "X-A: 1", "--header", "Accept:json", "-d", "a=1", "-d", "@f",
                   "-o", "out.bin", "-C", "-", "-u", "me:pw", "--digest", "-m", "2.5",
                   "--connect-timeout", "3", "--http1.1", "-k", "--compressed", "https://h/x"});
  EXPECT_TRUE(o.silent && o.showError && o.fail && o.location && o.insecure && o.compressed && o.http11 &&
              o.digest && o.resume);
  // -d alone would make this a POST; -X wins.
  EXPECT_EQ(o.Method(), "PATCH");
  // ASSERT stops the test here, so headers[1] is never read past the end.
  ASSERT_EQ(o.headers.size(), 2u);
  EXPECT_EQ(o.headers[1], (std::pair<std::string, std::string>{"Accept", "json"}));
  // Repeated -d values stay separate and in order, and "@f" is kept as text: no file is read while
  // parsing.
  EXPECT_EQ(o.data, (std::vector<std::string>{"a=1", "@f"}));
  EXPECT_EQ(o.output, "out.bin");
  // 2.5 and 3.0 are exact in binary, so comparing doubles with == holds.
  EXPECT_EQ(o.maxTime, 2.5);
  EXPECT_EQ(o.connectTimeout, 3.0);
  EXPECT_EQ(o.url, "https://h/x");

  // The method follows from the other options unless -X names it.
  EXPECT_EQ(Parsed({"-I", "http://h/"}).Method(), "HEAD");
  EXPECT_EQ(Parsed({"-T", "file", "http://h/"}).Method(), "PUT");
  EXPECT_EQ(Parsed({"--data-binary", "@file", "http://h/"}).Method(), "POST");
  auto form = Parsed({"-F", "name=value", "-F", "photo=@a.png;type=image/png", "http://h/"});
  EXPECT_EQ(form.Method(), "POST");
  ASSERT_EQ(form.form.size(), 2u);
  // "photo=@a.png;type=image/png" is split: "@" sets isFile and is dropped from the value, and
  // ";type=" ends the file name.
  EXPECT_TRUE(form.form[1].isFile);
  EXPECT_EQ(form.form[1].value, "a.png");
  EXPECT_EQ(form.form[1].type, "image/png");
  // --help needs no address, unlike the empty command line refused below.
  EXPECT_TRUE(Parsed({"--help"}).help);
}

TEST(lwHttpOptions, BadCommandLinesAreRefusedWithAReason) {
  // `says` is only a part of the expected message, so the words around it may change.
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  };
  const Case cases[] = {
      {{}, "no address"},
      {{"--frobnicate", "http://h/"}, "unknown option --frobnicate"},
      {{"-Z", "http://h/"}, "unknown option -Z"},
      {{"http://h/", "-o"}, "needs a value"},
      {{"-C", "100", "-o", "f", "http://h/"}, "only \"-C -\""},
      {{"-C", "-", "http://h/"}, "needs -o"},
      {{"-H", "no colon", "http://h/"}, "bad value"},
      {{"-m", "soon", "http://h/"}, "bad value"},
      {{"-u", "nopassword", "http://h/"}, "USER:PASSWORD"},
      {{"--http1.1", "--http2", "http://h/"}, "cannot go together"},
      {{"-F", "a=b", "-d", "c", "http://h/"}, "-F cannot go with"},
      {{"http://a/", "http://b/"}, "one address only"},
  };
  for (const Case& c : cases) {
    // Fresh options for each row, so an address from one cannot count as a second address in the
    // next.
    lwHttpOptions options;
    std::string error;
    EXPECT_FALSE(options.Parse(c.arguments, error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

}  // namespace
