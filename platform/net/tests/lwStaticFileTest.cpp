// The answers for static files: the preconditions, the conditional fields, one range, and what
// is ignored.
#include "lwStaticFile.h"

#include <gtest/gtest.h>

namespace {

using lw::detail::AnswerForFile;
using lw::detail::FileConditions;

TEST(StaticFile, ConditionsAndRangesGiveTheRightPartOrNone) {
  const uint64_t size = 1000;
  const std::time_t modified = 1'700'000'000;
  const std::string etag = AnswerForFile({}, size, modified).etag;
  const std::string date = lw::detail::HttpDateOf(modified);
  const std::string later = lw::detail::HttpDateOf(modified + 60);
  const std::string earlier = lw::detail::HttpDateOf(modified - 60);
  struct Case {
    const char* name;
    FileConditions conditions;
    unsigned status;
    uint64_t offset, length;
    const char* contentRange;
  } cases[] = {
      {"plain", {}, 200, 0, 1000, ""},
      {"matching tag", {etag}, 304, 0, 0, ""},
      {"weak matching tag in a list", {"\"x\", W/" + etag}, 304, 0, 0, ""},
      {"star", {"*"}, 304, 0, 0, ""},
      {"other tag beats a matching date", {"\"other\"", later}, 200, 0, 1000, ""},
      {"not modified since", {"", date}, 304, 0, 0, ""},
      {"modified since", {"", earlier}, 200, 0, 1000, ""},
      {"unparsable date", {"", "yesterday"}, 200, 0, 1000, ""},
      {"first-last", {"", "", "bytes=10-19"}, 206, 10, 10, "bytes 10-19/1000"},
      {"first-", {"", "", "bytes=990-"}, 206, 990, 10, "bytes 990-999/1000"},
      {"suffix", {"", "", "bytes=-100"}, 206, 900, 100, "bytes 900-999/1000"},
      {"suffix over the size", {"", "", "bytes=-5000"}, 206, 0, 1000, "bytes 0-999/1000"},
      {"last over the size", {"", "", "bytes=500-5000"}, 206, 500, 500, "bytes 500-999/1000"},
      {"first past the end", {"", "", "bytes=1000-"}, 416, 0, 0, "bytes */1000"},
      {"empty suffix", {"", "", "bytes=-0"}, 416, 0, 0, "bytes */1000"},
      {"two ranges", {"", "", "bytes=0-1,5-6"}, 200, 0, 1000, ""},
      {"backwards", {"", "", "bytes=9-1"}, 200, 0, 1000, ""},
      {"other unit", {"", "", "items=0-1"}, 200, 0, 1000, ""},
      {"garbage", {"", "", "bytes=a-b"}, 200, 0, 1000, ""},
      {"if-range matches", {"", "", "bytes=0-0", etag}, 206, 0, 1, "bytes 0-0/1000"},
      {"if-range by date", {"", "", "bytes=0-0", date}, 206, 0, 1, "bytes 0-0/1000"},
      {"if-range stale", {"", "", "bytes=0-0", "\"old\""}, 200, 0, 1000, ""},
      {"if-match other", {.ifMatch = "\"other\""}, 412, 0, 0, ""},
      {"if-match in a list", {.ifMatch = "\"other\", " + etag}, 200, 0, 1000, ""},
      {"if-match star", {.ifMatch = "*"}, 200, 0, 1000, ""},
      {"if-match weak", {.ifMatch = "W/" + etag}, 412, 0, 0, ""},
      {"if-match before if-none-match", {.ifNoneMatch = etag, .ifMatch = "\"other\""}, 412, 0, 0, ""},
      {"if-match before a range", {.range = "bytes=0-0", .ifMatch = "\"other\""}, 412, 0, 0, ""},
      {"unmodified since earlier", {.ifUnmodifiedSince = earlier}, 412, 0, 0, ""},
      {"unmodified since then", {.ifUnmodifiedSince = date}, 200, 0, 1000, ""},
      {"unmodified since: unparsable", {.ifUnmodifiedSince = "yesterday"}, 200, 0, 1000, ""},
      {"if-match beats unmodified since", {.ifMatch = etag, .ifUnmodifiedSince = earlier}, 200, 0, 1000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = AnswerForFile(c.conditions, size, modified);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.offset, c.offset);
    EXPECT_EQ(answer.length, c.length);
    EXPECT_EQ(answer.contentRange, c.contentRange);
    EXPECT_EQ(answer.lastModified, date);
  }
  EXPECT_EQ(lw::detail::ParseHttpDate(date), modified);
  EXPECT_NE(AnswerForFile({}, size + 1, modified).etag, etag);
  EXPECT_NE(AnswerForFile({}, size, modified + 1).etag, etag);
}

}  // namespace
