// FTP reply assembly and the fields read out of replies and listings, as tables: the forms real
// servers send, the odd ones RFC 959 allows, and the malformed ones a hostile server might.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lwFTPListing.h"
#include "lwFTPReply.h"
#include "lwFTPReplyParser.h"

namespace {

using lw::detail::lwFTPListing;
using lw::detail::lwFTPReply;
using lw::detail::lwFTPReplyParser;
using Step = lwFTPReplyParser::Step;

// Feeds hand-written replies and listing bytes straight to the FTP parsers, with no server or
// socket. Reply lines go one at a time into Feed until it returns Complete, and Take then hands
// over the code and lines; the field functions turn a line or a whole reply into an optional
// value, or a set for features. Listing data goes through Add in arbitrary chunks, then Finish,
// then Entries. The reply parser and the listing carry state from call to call, so table rows and
// cut positions get fresh objects.
struct ReplyCase {
  const char* why;
  std::vector<std::string> lines;  // fed in order
  Step last;                       // the step after the last line
  int code;                        // of the completed reply (0 when none)
  size_t lineCount;
};

// A multi-line reply ends only at a line with the opening code and no hyphen after it. In the 230
// case "230-more" has the hyphen and "530 not the end" has another code, so both count as text and
// "230 Done" closes a reply of four lines.
TEST(FTPReplyParser, AssemblesSingleAndMultiLineReplies) {
  const ReplyCase cases[] = {
      {"single line", {"220 ready"}, Step::Complete, 220, 1},
      {"code alone", {"226"}, Step::Complete, 226, 1},
      {"code and blank", {"200 "}, Step::Complete, 200, 1},
      {"multi-line", {"211-Features:", " MLST type*;", " EPSV", "211 End"}, Step::Complete, 211, 4},
      {"middle lines carrying codes", {"230-Hi", "230-more", "530 not the end", "230 Done"},
       Step::Complete, 230, 4},
      {"middle line of the code and a hyphen", {"250-a", "250-b", "250 c"}, Step::Complete, 250, 3},
      {"end line of the code alone", {"220-a", "220"}, Step::Complete, 220, 2},
      {"multi-line still open", {"220-Welcome", "text"}, Step::NeedMore, 0, 0},
      {"empty middle line", {"220-a", "", "220 b"}, Step::Complete, 220, 3},
      {"two digits", {"22 ready"}, Step::Malformed, 0, 0},
      {"letters", {"abc def"}, Step::Malformed, 0, 0},
      {"first digit 6", {"600 nope"}, Step::Malformed, 0, 0},
      {"first digit 0", {"099 nope"}, Step::Malformed, 0, 0},
      {"no separator", {"2200 ready"}, Step::Malformed, 0, 0},
      {"empty line", {""}, Step::Malformed, 0, 0},
      {"HTTP answer", {"HTTP/1.1 400 Bad Request"}, Step::Malformed, 0, 0},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.why);
    // The longest case has four lines, so a limit of 100 keeps TooManyLines out of this table.
    lwFTPReplyParser parser(100);
    Step step = Step::NeedMore;
    // Earlier steps are overwritten, so only the result of the last line is compared.
    for (const std::string& line : c.lines) step = parser.Feed(line);
    EXPECT_EQ(step, c.last);
    if (step == Step::Complete) {
      const lwFTPReply reply = parser.Take();
      EXPECT_EQ(reply.code, c.code);
      EXPECT_EQ(reply.lines.size(), c.lineCount);
      // Lines are kept whole, with code and separator, so the first one equals what was fed.
      EXPECT_EQ(reply.FirstLine(), c.lines.front());
    }
    if (step == Step::Malformed) {
      EXPECT_NE(parser.Problem(), "");
    }
  }
}

TEST(FTPReplyParser, LineLimitEndsAnEndlessReplyAndTheNextReplyParses) {
  // The limit counts the opening line too: "220-first" and four times "more" fill the five. The
  // sixth line is refused even though it would have ended the reply.
  lwFTPReplyParser parser(5);
  EXPECT_EQ(parser.Feed("220-first"), Step::NeedMore);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(parser.Feed("more"), Step::NeedMore) << i;
  EXPECT_EQ(parser.Feed("220 end"), Step::TooManyLines);
  EXPECT_NE(parser.Problem().find("5 lines"), std::string::npos) << parser.Problem();
  // The same parser goes on without a reset. Had the overrun left the 220 reply open, "200 next"
  // would be taken as one more line of it instead of completing a reply of its own.
  EXPECT_EQ(parser.Feed("200 next"), Step::Complete);
  EXPECT_EQ(parser.Take().code, 200);
}

TEST(FTPReplyParser, ProblemShowsControlCharactersHarmlessly) {
  lwFTPReplyParser parser(10);
  // The explicit length of 7 keeps the zero byte and the "y" after it; built from the plain
  // literal, the string would stop after five characters.
  EXPECT_EQ(parser.Feed(std::string("x\x1b[2J\0y", 7)), Step::Malformed);
  EXPECT_EQ(parser.Problem().find('\x1b'), std::string::npos);
  EXPECT_EQ(parser.Problem().find('\0'), std::string::npos);
}

TEST(FTPReply, ClassesFollowTheFirstDigit) {
  const struct {
    int code;
    bool preliminary, completion, intermediate, transient, permanent;
  } cases[] = {
      {150, true, false, false, false, false}, {226, false, true, false, false, false},
      {331, false, false, true, false, false}, {421, false, false, false, true, false},
      {550, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    lwFTPReply reply{c.code, {std::to_string(c.code) + " x"}};
    EXPECT_EQ(reply.IsPreliminary(), c.preliminary);
    EXPECT_EQ(reply.IsCompletion(), c.completion);
    EXPECT_EQ(reply.IsIntermediate(), c.intermediate);
    EXPECT_EQ(reply.IsTransientError(), c.transient);
    EXPECT_EQ(reply.IsPermanentError(), c.permanent);
    EXPECT_EQ(reply.IsError(), c.transient || c.permanent);
  }
  // Text joins the lines with a line feed between them and none at the end.
  EXPECT_EQ((lwFTPReply{211, {"211-a", " b", "211 c"}}.Text()), "211-a\n b\n211 c");
}

// The port is the fifth number times 256 plus the sixth: 4,1 gives 4 * 256 + 1 = 1025 and 195,80
// gives 50000. Numbers above 255 and a port of 0 yield nothing. Seven numbers in a row are refused
// as well, rather than read as six with one left over.
TEST(FTPReplyFields, PasvPort) {
  const struct {
    const char* text;
    std::optional<uint16_t> port;
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,4,1).", 1025},
      {"227 Entering Passive Mode (10,1,2,3,255,255)", 65535},
      {"227 =127,0,0,1,0,21", 21},                  // RFC 1123: no parentheses needed
      {"227 Passive 127,0,0,1,195,80 ok", 50000},
      {"227 (2,2) then (127,0,0,1,7,208)", 2000},   // the first full set of six counts
      {"227 Entering Passive Mode (127,0,0,1,4)", std::nullopt},
      {"227 Entering Passive Mode (127,0,0,1,4,256)", std::nullopt},
      {"227 Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
      {"227 Entering Passive Mode (1,2,3,4,5,6,7)", std::nullopt},
      {"227 Entering Passive Mode (127,0,0,1,-4,1)", std::nullopt},
      {"227 Entering Passive Mode", std::nullopt},
      {"227 (999999999999,0,0,1,4,1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lw::detail::lwParsePasvPort(c.text), c.port);
  }
}

// The delimiter may be a character other than "|", but the same one must stand three times before
// the port and once after it, inside parentheses. A digit cannot serve, since it could not be told
// from the port. Valid ports run from 1 to 65535.
TEST(FTPReplyFields, EpsvPort) {
  const struct {
    const char* text;
    std::optional<uint16_t> port;
  } cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)", 6446},
      {"229 Entering Extended Passive Mode (!!!65535!)", 65535},
      {"229 ok (|||1|) trailing", 1},
      {"229 Entering Extended Passive Mode (|||0|)", std::nullopt},
      {"229 Entering Extended Passive Mode (|||65536|)", std::nullopt},
      {"229 Entering Extended Passive Mode (|1|127.0.0.1|6446|)", std::nullopt},
      {"229 Entering Extended Passive Mode (|||6446!)", std::nullopt},
      {"229 Entering Extended Passive Mode (|||6446|", std::nullopt},
      {"229 Entering Extended Passive Mode (111111|)", std::nullopt},
      {"229 Entering Extended Passive Mode (|||)", std::nullopt},
      {"229 Entering Extended Passive Mode |||6446|", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lw::detail::lwParseEpsvPort(c.text), c.port);
  }
}

// Inside the quotes a doubled quote stands for one quote character. That is why the last row
// yields nothing: its final two quotes are read as one literal quote, and the name is never
// closed. An empty name is still a result, distinct from nullopt.
TEST(FTPReplyFields, QuotedDirectory) {
  const struct {
    const char* text;
    std::optional<std::string> directory;
  } cases[] = {
      {"257 \"/\" is the current directory", "/"},
      {"257 \"/home/demo/TEST\" created", "/home/demo/TEST"},
      {"257 \"/a \"\"quoted\"\" name\" ok", "/a \"quoted\" name"},
      {"257 \"\"", ""},
      {"257 \"/with blank/\"", "/with blank/"},
      {"257 \"/open", std::nullopt},
      {"257 no quotes", std::nullopt},
      {"257 \"/ends in doubled\"\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lw::detail::lwParseQuotedDirectory(c.text), c.directory);
  }
}

TEST(FTPReplyFields, Features) {
  const lwFTPReply feat{211, {"211-Features:", " MLST type*;size*;", " epsv", " UTF8", "211 End"}};
  // The first and last lines are not features. Names come out in upper case and without their
  // parameters, so " MLST type*;size*;" becomes "MLST" and " epsv" becomes "EPSV".
  EXPECT_EQ(lw::detail::lwParseFeatures(feat), (std::set<std::string>{"MLST", "EPSV", "UTF8"}));
  EXPECT_TRUE(lw::detail::lwParseFeatures(lwFTPReply{211, {"211 no features"}}).empty());
  // The code decides before the lines do: a 500 reply offers no features even though MLST is
  // listed in it.
  EXPECT_TRUE(lw::detail::lwParseFeatures(lwFTPReply{500, {"500-x", " MLST", "500 y"}}).empty());
}

// A size reply must have code 213 and hold just one unsigned number, with a trailing blank
// allowed. In a transfer reply the last parenthesised count wins, because a file name before it
// may contain parentheses too: "a (1).bin (7 Bytes)" gives 7.
TEST(FTPReplyFields, FileSizes) {
  const struct {
    lwFTPReply reply;
    std::optional<uint64_t> size;
  } sizeReplies[] = {
      {{213, {"213 1048576"}}, 1048576},
      {{213, {"213 0 "}}, 0},
      {{213, {"213 18446744073709551615"}}, UINT64_MAX},
      {{213, {"213 18446744073709551616"}}, std::nullopt},  // past 64 bits
      {{213, {"213 12 bytes"}}, std::nullopt},
      {{213, {"213 -5"}}, std::nullopt},
      {{213, {"213 "}}, std::nullopt},
      {{550, {"550 1048576"}}, std::nullopt},
  };
  for (const auto& c : sizeReplies) {
    SCOPED_TRACE(c.reply.FirstLine());
    EXPECT_EQ(lw::detail::lwParseSizeReply(c.reply), c.size);
  }
  const struct {
    const char* line;
    std::optional<uint64_t> size;
  } transferReplies[] = {
      {"150 Opening BINARY mode data connection for big.bin (1048576 bytes).", 1048576},
      {"150 Opening data connection for a (1).bin (7 Bytes)", 7},
      {"150 (1 byte)", 1},
      {"150 Opening data connection for (2 bytes) (3 bytes)", 3},
      {"150 Opening data connection for x (12 bytes", std::nullopt},
      {"150 File status okay. About to open data connection.", std::nullopt},
      {"150 Opening (a bytes)", std::nullopt},
      {"150 Opening (99999999999999999999999 bytes)", std::nullopt},
      {"150 )(", std::nullopt},
  };
  for (const auto& c : transferReplies) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lw::detail::lwParseTransferSize(c.line), c.size);
  }
}

// Fact names match in either case and in any order. Type and size fill 17 characters and the time
// 19, left blank when it is absent or unreadable, so names line up. A directory shows "-" even if
// a size was sent, fractions of a second are dropped, and the name keeps its inner blanks.
TEST(FTPListing, MlsdEntriesArePrintableAndSkipTheFolderItself) {
  const struct {
    const char* line;
    std::optional<std::string> entry;
  } cases[] = {
      {"type=file;size=1234;modify=20261218130619; XferDemo.exe",
       "file         1234 2026-12-18 13:06:19 XferDemo.exe"},
      {"Type=DIR;Modify=20261218130619.123;Size=4096; TEST",
       "dir             - 2026-12-18 13:06:19 TEST"},
      {"type=file;size=1; name with  blanks", "file            1                     name with  blanks"},
      {"type=OS.unix=slink:/x;modify=bad; link", "link            -                     link"},
      {"type=cdir; /home/demo", std::nullopt},
      {"type=pdir; ..", std::nullopt},
      {"size=5; odd", "?               5                     odd"},
      {"type=file;size=1;", std::nullopt},
      {"type=file;size=1; ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lw::detail::lwFormatMlsdEntry(c.line), c.entry);
  }
}

TEST(FTPListing, LinesCutAnywhereGiveTheSameEntries) {
  const std::string data =
      "type=cdir; /\r\ntype=dir;modify=20260101000000; TEST\r\ntype=file;size=7; a.txt";
  const std::vector<std::string> want = {"dir             - 2026-01-01 00:00:00 TEST",
                                         "file            7                     a.txt"};
  // Both ends are included, so either chunk may be empty, and one cut falls between CR and LF. The
  // last line has no line end, which makes Finish responsible for delivering it.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    // After the format come the limits: bytes in a line, number of entries, and bytes in total.
    lwFTPListing listing(lwFTPListing::Format::Mlsd, 1000, 100, 1 << 20);
    ASSERT_TRUE(listing.Add(data.substr(0, cut)));
    ASSERT_TRUE(listing.Add(data.substr(cut)));
    ASSERT_TRUE(listing.Finish());
    EXPECT_EQ(listing.Entries(), want) << "cut at " << cut;
  }
}

TEST(FTPListing, ListLinesStayAsSentWithoutTotalAndBlankLines) {
  lwFTPListing listing(lwFTPListing::Format::List, 1000, 100, 1 << 20);
  // The second file is itself named "total 8" and must survive: the summary line is dropped, not
  // every line containing those words. Both CRLF and a bare LF end a line.
  ASSERT_TRUE(listing.Add("total 8\r\ndrwxr-xr-x 2 u g 4096 Dec 18 13:06 TEST\r\n\r\n"
                          "-rw-r--r-- 1 u g 7 Dec 18 13:06 total 8\n"));
  ASSERT_TRUE(listing.Finish());
  EXPECT_EQ(listing.Entries(), (std::vector<std::string>{
                                   "drwxr-xr-x 2 u g 4096 Dec 18 13:06 TEST",
                                   "-rw-r--r-- 1 u g 7 Dec 18 13:06 total 8"}));
}

TEST(FTPListing, LimitsStopALineWithoutEndAndTooManyEntries) {
  lwFTPListing longLine(lwFTPListing::Format::List, 10, 100, 1 << 20);
  // Ten bytes without a line end just fit, and the eleventh is refused at once, before any line
  // end arrives.
  EXPECT_TRUE(longLine.Add("0123456789"));
  EXPECT_FALSE(longLine.Add("x"));
  EXPECT_NE(longLine.Problem().find("10 bytes"), std::string::npos);
  // A failed listing stays failed, so a line end cannot revive the overlong line.
  EXPECT_FALSE(longLine.Add("\n"));

  lwFTPListing many(lwFTPListing::Format::List, 10, 2, 1 << 20);
  EXPECT_TRUE(many.Add("a\nb\n"));
  // Two entries are the limit and still pass; the third one trips it.
  EXPECT_FALSE(many.Add("c\n"));
  EXPECT_NE(many.Problem().find("2 entries"), std::string::npos);
}

TEST(FTPListing, TheByteLimitCountsWhatArrivesAndWhatTheEntriesTakeInMemory) {
  // 20 bytes arrive, but ten entries cost more than 1000 bytes of memory.
  lwFTPListing shortLines(lwFTPListing::Format::List, 100, 100, 1000);
  EXPECT_FALSE(shortLines.Add("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n"));
  EXPECT_EQ(shortLines.Problem(), "a listing of more than 1000 bytes");
  // Blank lines keep nothing, yet they count as they arrive.
  lwFTPListing blanks(lwFTPListing::Format::List, 100, 100, 2 * 1024 * 1024);
  const std::string mebibyte(1024 * 1024, '\n');
  // Exactly 2 MiB is still accepted, and the single byte after it goes over.
  EXPECT_TRUE(blanks.Add(mebibyte) && blanks.Add(mebibyte));
  EXPECT_FALSE(blanks.Add("\n"));
  EXPECT_EQ(blanks.Problem(), "a listing of more than 2 MiB");
  EXPECT_TRUE(blanks.TakeEntries().empty());
}

}  // namespace
