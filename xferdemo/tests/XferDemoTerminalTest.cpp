// XferDemo in a real terminal (tmux): a complete run with /show against the sandbox server,
// one key per listing prompt and one for the end, the colours of its kinds of lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lwFTPServers.h"
#include "lwProgramRun.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTmuxSession.h"

namespace {

using lwtest::TmuxSession;

const std::string kPrompt = "Push a key to get directory listing...";

// The last row with something on it: where the program stands while it waits for a key.
std::string LastRow(const std::vector<std::string>& rows) {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (row->find_first_not_of(' ') != std::string::npos) return *row;
  }
  return "";
}

bool Shows(const std::vector<std::string>& coloured, const std::string& text, const std::vector<std::string>& codes) {
  for (const std::string& row : coloured) {
    if (row.find(text) == std::string::npos) continue;
    for (const std::string& code : codes) {
      if (row.find(code) != std::string::npos) return true;
    }
  }
  return false;
}

TEST(XferDemoTerminal, CompleteRunWithShowWaitsForAKeyAtEachListingAndAtTheEnd) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  lwtest::FTPServer server = lwtest::StartSandboxFTP();
  ASSERT_NE(server.process, nullptr);
  // The download lands in the working directory: a scratch one of this test's own.
  const lwtest::TempDir scratchDir("lw-xferdemo-tmux-");
  const std::string& scratch = scratchDir.Path();
  ASSERT_FALSE(scratch.empty());
  TmuxSession terminal({"env", "-C", scratch, lwtest::BuiltProgram("xferdemo/XferDemo"), server.Url(true),
                        server.user, server.password, "", "/passive/securedata/show"},
                       80, 45, {{"SSL_CERT_FILE", lwtest::CaFile()}});
  ASSERT_TRUE(terminal.Started());

  int listings = 0;
  for (;;) {
    ASSERT_TRUE(terminal.WaitFor([](const std::vector<std::string>& rows) {
      const std::string last = LastRow(rows);
      return last == kPrompt || last == "end of test...";
    })) << terminal.Screen();
    const std::vector<std::string> rows = terminal.Capture();
    if (LastRow(rows) == "end of test...") break;
    if (listings == 0) {
      // The first prompt: the listing comes only after the key.
      EXPECT_FALSE(TmuxSession::Shows(rows, "dir:")) << terminal.Screen();
      EXPECT_TRUE(TmuxSession::Shows(rows, "Connected to  " + server.Url(true)));
      EXPECT_EQ(terminal.Title(), "XferDemo");
      const std::vector<std::string> coloured = terminal.Capture(true);
      EXPECT_TRUE(Shows(coloured, kPrompt, {"32m"})) << "green prompt";
      EXPECT_TRUE(Shows(coloured, " 12057 USER demo", {"90m", "1;30m"})) << "grey progress";
      EXPECT_TRUE(Shows(coloured, "current dir = /", {"97m", "1;37m", "1m"})) << "bright white script";
    }
    ++listings;
    terminal.SendText(" ");
    // The program moves on: the screen changes (it may reach the next prompt between two looks,
    // so the last row alone does not tell).
    ASSERT_TRUE(terminal.WaitFor([&rows](const std::vector<std::string>& now) { return now != rows; }))
        << terminal.Screen();
  }
  EXPECT_EQ(listings, 6);
  EXPECT_TRUE(Shows(terminal.Capture(true), "end of test...", {"93m", "1;33m"})) << "yellow end";
  EXPECT_FALSE(terminal.ProgramEnded()) << "it waits for one more key";
  terminal.SendText(" ");
  EXPECT_TRUE(terminal.WaitForEnd()) << terminal.Screen();
  EXPECT_TRUE(std::filesystem::exists(scratch + "/XFERDEMO-1.EXE"));
}

}  // namespace
