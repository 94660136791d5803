// fetchdemo in a real terminal: tmux at 80x25, a long page served by a loopback peer.
#include "FetchDemoPages.h"
#include "lwTestKit.h"
#include "lwProgramRun.h"
#include "lwTmuxSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lwtest::TmuxSession;
using namespace fetchdemo_test;

// tmux writes a bright foreground either as its own code (91) or as bold with the plain one.
bool HasBrightRed(const std::string& row) {
  return row.find("91m") != std::string::npos || row.find("1;31m") != std::string::npos ||
         (row.find("\x1b[1m") != std::string::npos && row.find("31m") != std::string::npos);
}

TEST(FetchDemoTerminal, DrawsSummaryAndViewerAndEndsOnEscape) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  lwtest::RawResponder peer(LongPageReply());
  const std::string address = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/long";
  TmuxSession terminal({lwtest::BuiltProgram("fetchdemo/fetchdemo"), address}, 80, 25);
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitForText("line 16")) << ::testing::PrintToString(terminal.Capture());

  const std::vector<std::string> rows = terminal.Capture();
  ASSERT_EQ(rows.size(), 25u);
  for (std::size_t row = 0; row < kLongPageRows.size(); ++row) {
    EXPECT_EQ(rows[row], kLongPageRows[row]) << "row " << row;
  }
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
