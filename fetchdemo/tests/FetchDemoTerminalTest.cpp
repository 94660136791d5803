// fetchdemo in a real terminal: tmux at 80x25, a long page served by a loopback peer.
#include "lwTestKit.h"
#include "lwProgramRun.h"
#include "lwTmuxSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lwtest::TmuxSession;

// A plain-text page of 100 numbered lines, long enough to page through in the viewer.
std::string LongPage() {
  std::string body;
  for (int i = 1; i <= 100; ++i) body += "line " + std::to_string(i) + "\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

bool StartsWith(const std::string& row, const std::string& prefix) { return row.rfind(prefix, 0) == 0; }

// tmux writes a bright foreground either as its own code (91) or as bold with the plain one.
bool HasBrightRed(const std::string& row) {
  return row.find("91m") != std::string::npos || row.find("1;31m") != std::string::npos ||
         (row.find("\x1b[1m") != std::string::npos && row.find("31m") != std::string::npos);
}

std::string RightAligned(std::size_t number) {
  const std::string digits = std::to_string(number);
  return std::string(digits.size() < 10 ? 10 - digits.size() : 0, ' ') + digits;
}

TEST(FetchDemoTerminal, DrawsSummaryAndViewerAndEndsOnEscape) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  lwtest::RawResponder peer(LongPage());
  const std::string address = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/long";
  const std::size_t bodySize = LongPage().size() - LongPage().find("\r\n\r\n") - 4;
  TmuxSession terminal({lwtest::BuiltProgram("fetchdemo/fetchdemo"), address}, 80, 25);
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitForText("line 16")) << ::testing::PrintToString(terminal.Capture());

  const std::vector<std::string> rows = terminal.Capture();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_TRUE(StartsWith(rows[0], "Method 1: using higher level lwHTTPClient class"));
  EXPECT_TRUE(StartsWith(rows[1], "executing HTTP request..."));
  EXPECT_TRUE(StartsWith(rows[2], "received      : "));
  EXPECT_TRUE(StartsWith(rows[3], "start line    : HTTP/1.1 200 OK"));
  EXPECT_TRUE(StartsWith(rows[4], "content type  : text/plain"));
  EXPECT_TRUE(StartsWith(rows[5], "content length: " + RightAligned(bodySize)));
  EXPECT_TRUE(StartsWith(rows[6], "last modified : NIL"));
  EXPECT_EQ(rows[7].find_first_not_of(' '), std::string::npos);
  EXPECT_TRUE(StartsWith(rows[8], "This is the response content..."));
  EXPECT_EQ(rows[9], "line 1");
  EXPECT_EQ(rows[24], "line 16");
  EXPECT_EQ(terminal.Title(), address);

  // The heading is bright red on black; the viewer rows are white on blue.
  const std::vector<std::string> coloured = terminal.Capture(true);
  EXPECT_TRUE(HasBrightRed(coloured[0])) << coloured[0];
  EXPECT_NE(coloured[9].find("44m"), std::string::npos) << coloured[9];

  terminal.SendKeys({"PageDown"});
  EXPECT_TRUE(terminal.WaitFor([](const std::vector<std::string>& now) {
    return now.size() == 25 && now[9] == "line 17" && now[24] == "line 32";
  })) << ::testing::PrintToString(terminal.Capture());
  terminal.SendKeys({"C-End"});
  EXPECT_TRUE(terminal.WaitForText("line 100"));

  terminal.SendKeys({"Escape"});
  EXPECT_TRUE(terminal.WaitForEnd());
}

}  // namespace
