// The terminal back end in a real terminal: the probe runs in a private tmux server, the test
// reads the screen with capture-pane and types with send-keys. Every wait polls with a deadline.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lwTmuxSession.h"

namespace {

using lwtest::TmuxSession;

const std::string kProbe = LW_CONSOLE_PROBE;

// The commands end with a shell "read", so the pane stays alive with the screen the probe left.
std::vector<std::string> InShell(const std::string& command) { return {"/bin/sh", "-c", command}; }
const std::vector<std::pair<std::string, std::string>> kUtf8Locale = {{"LANG", "C.UTF-8"}};
// Shell words that title the terminal "before" (OSC 2), as a shell's prompt might.
const std::string kTitleBefore = "printf '\\033]2;before\\033\\\\'; ";

// One row (0-based) of a capture; empty past its end.
std::string RowOf(const std::vector<std::string>& rows, std::size_t row) {
  return row < rows.size() ? rows[row] : std::string();
}

class TerminalConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed: the terminal back end is not tested";
  }
};

TEST_F(TerminalConsole, RowsColorsSecondWindowMessageBoxAndViewer) {
  TmuxSession tmux(InShell(kTitleBefore + kProbe + " terminal; echo probe-exit=$?; read line"), 80, 25,
                   kUtf8Locale);
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitForText("waiting for a key")) << tmux.Screen();
  const std::vector<std::string> rows = tmux.Capture();
  EXPECT_EQ(RowOf(rows, 0).rfind("plain row 0", 0), 0u) << ::testing::PrintToString(rows);
  EXPECT_EQ(RowOf(rows, 1).rfind("bright red row 1", 0), 0u);
  EXPECT_EQ(RowOf(rows, 2).rfind("white on blue row 2", 0), 0u);
  // The second window: a frame at column 40 from the top row, its title on the frame.
  EXPECT_NE(RowOf(rows, 0).find("Second window"), std::string::npos);
  EXPECT_EQ(RowOf(rows, 1).find("inside second"), RowOf(rows, 1).find("\xE2\x94\x82") + 3);
  EXPECT_TRUE(TmuxSession::Shows(rows, "inside second \xC3\xA9\xE2\x82\xAC ")) << "UTF-8 drawn as such";
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
  EXPECT_EQ(tmux.Format("#{pane_title}"), "Probe title") << "the second window's title is on its frame only";

  const std::string colors = tmux.Screen(true);
  EXPECT_NE(colors.find("\x1b[91mbright red row 1"), std::string::npos) << colors;
  EXPECT_NE(colors.find("\x1b[44mwhite on blue row 2"), std::string::npos) << colors;

  tmux.SendKeys({"Up"});
  ASSERT_TRUE(tmux.WaitForText("Box line two")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("key         -1"), std::string::npos);
  EXPECT_NE(tmux.Screen().find("[ OK ]"), std::string::npos);
  EXPECT_NE(tmux.Screen().find("lwconsole_probe"), std::string::npos) << "the box is titled with the program";

  tmux.SendKeys({"a"});  // not a key that closes the box
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor([](const std::vector<std::string>& now) {
    return RowOf(now, 8) == "line 1" && !TmuxSession::Shows(now, "Box line");
  })) << tmux.Screen();
  EXPECT_NE(tmux.Screen(true).find("\x1b[44mline 1"), std::string::npos) << "viewer in the current color";

  tmux.SendKeys({"PgDn"});
  ASSERT_TRUE(tmux.WaitFor([](const std::vector<std::string>& now) { return RowOf(now, 8) == "line 18"; }))
      << tmux.Screen();
  tmux.SendKeys({"C-End"});
  ASSERT_TRUE(tmux.WaitFor([](const std::vector<std::string>& now) { return RowOf(now, 23) == "line 100"; }))
      << tmux.Screen();
  tmux.SendKeys({"C-Home"});
  ASSERT_TRUE(tmux.WaitFor([](const std::vector<std::string>& now) { return RowOf(now, 8) == "line 1"; }))
      << tmux.Screen();
  tmux.SendKeys({"X", "Enter", "Escape"});
  ASSERT_TRUE(tmux.WaitForText("viewer returned 794 bytes, X")) << tmux.Screen();

  tmux.SendKeys({"q"});
  ASSERT_TRUE(tmux.WaitForText("probe-exit=0")) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0") << "the terminal is restored";
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
  EXPECT_EQ(tmux.Format("#{pane_title}"), "before") << "and its title";
}

// Standard output decides the back end: with input from /dev/null the terminal console still
// runs and reads keys from the terminal. With output to /dev/null the piped console writes the
// box to standard error, the terminal; on a terminal curses cannot drive it writes everything
// there. Every way, the escape sequences in the text are shown as characters, never obeyed.
TEST_F(TerminalConsole, EscapeSequencesInTheTextNeitherRetitleNorRecolorTheTerminal) {
  struct Case {
    std::string command;
    std::string alternateScreen;  // "1": the terminal console runs
  };
  const Case cases[] = {
      {kProbe + " escapes </dev/null", "1"},
      {kProbe + " escapes >/dev/null", "0"},
      {"TERM=dumb " + kProbe + " escapes", "0"},  // no curses there: piped, to the terminal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TmuxSession tmux(InShell(c.command + "; echo probe-exit=$?; read line"), 80, 25, kUtf8Locale);
    ASSERT_TRUE(tmux.Started());
    ASSERT_TRUE(tmux.WaitForText("HACKED")) << tmux.Screen();
    EXPECT_EQ(tmux.Format("#{alternate_on}"), c.alternateScreen);
    EXPECT_TRUE(TmuxSession::Shows(tmux.Capture(), "]0;HACKED")) << tmux.Screen() << "shown as text";
    tmux.SendKeys({"Enter"});  // closes the box
    if (c.alternateScreen == "1") {
      ASSERT_TRUE(tmux.WaitForText("viewer")) << tmux.Screen();
      tmux.SendKeys({"Escape"});
      ASSERT_TRUE(tmux.WaitForText("escapes done")) << tmux.Screen();
    }
    const std::string screen = tmux.Screen(true);
    EXPECT_EQ(screen.find("\x1b[41m"), std::string::npos) << "no red background: " << screen;
    EXPECT_NE(tmux.Format("#{pane_title}"), "HACKED");
    tmux.SendKeys({"Enter"});  // a whole line: the piped console's terminal reads lines
    ASSERT_TRUE(tmux.WaitForText("probe-exit=0")) << tmux.Screen();
    EXPECT_NE(tmux.Format("#{pane_title}"), "HACKED");
  }
}

// Wide characters take two columns in the terminal too: the second window's frame, its title
// and the message box stay square around them.
TEST_F(TerminalConsole, WideCharactersKeepFramesAndTheBoxSquare) {
  TmuxSession tmux(InShell(kProbe + " wide; read line"), 80, 25, kUtf8Locale);
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitForText("[ OK ]")) << tmux.Screen();
  const std::vector<std::string> rows = tmux.Capture();
  const std::string bar = "\xE2\x94\x82";  // the frame's vertical line
  // Columns 40 to 71: the frame, 30 cells of content (13 of them written: 中文 한국어 é).
  EXPECT_EQ(RowOf(rows, 1), "wide ready" + std::string(30, ' ') + bar +
                                "\xE4\xB8\xAD\xE6\x96\x87 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 e\xCC\x81" +
                                std::string(17, ' ') + bar);
  const std::string horizontal = "\xE2\x94\x80";
  std::string top = "\xE2\x94\x8C";  // 32 columns: corner, 10 lines, " 日本の窓 " (10), 10 lines, corner
  for (int i = 0; i < 10; ++i) top += horizontal;
  top += " \xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE7\xAA\x93 ";
  for (int i = 0; i < 10; ++i) top += horizontal;
  top += "\xE2\x94\x90";
  EXPECT_EQ(RowOf(rows, 0), std::string(40, ' ') + top);
  // The box: 22 cells of text, a blank and the frame on each side, centred in 80 columns.
  const std::string message =
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\xA1\xE3\x83\x83\xE3\x82\xBB\xE3\x83\xBC"
      "\xE3\x82\xB8\xE3\x81\xA7\xE3\x81\x99";
  EXPECT_TRUE(TmuxSession::Shows(rows, std::string(27, ' ') + bar + " " + message + " " + bar)) << tmux.Screen();
  EXPECT_TRUE(TmuxSession::Shows(rows, std::string(27, ' ') + bar + " ok" + std::string(21, ' ') + bar)) << tmux.Screen();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("box closed")) << tmux.Screen();
}

TEST_F(TerminalConsole, ResizingTheTerminalRedrawsAndKeepsWindowsOnTheScreen) {
  TmuxSession tmux(InShell(kProbe + " terminal; read line"), 80, 25, kUtf8Locale);
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitForText("waiting for a key")) << tmux.Screen();
  const std::string corner = "\xE2\x94\x8C";  // the second window's top left frame corner
  const std::size_t before = RowOf(tmux.Capture(), 0).find(corner);
  EXPECT_EQ(before, std::string("plain row 0").size() + 29) << "at column 40";
  tmux.Resize(60, 12);
  // 60 columns leave room for the 32-column window from column 28 on.
  ASSERT_TRUE(tmux.WaitFor(
      [&](const std::vector<std::string>& now) { return RowOf(now, 0).find(corner) == before - 12; }))
      << tmux.Screen();
  EXPECT_EQ(RowOf(tmux.Capture(), 3).rfind("waiting for a key", 0), 0u);
}

TEST_F(TerminalConsole, SignalsAndCrashesRestoreTheTerminalAndAreRaisedAgain) {
  struct Case {
    std::string script;
    std::string ready;
    std::string key;
    std::string exit;  // 128 + the signal number, as the shell reports it
  };
  const Case cases[] = {
      {"crash", "about to crash", "a", "probe-exit=139"},        // SIGSEGV
      {"terminal", "waiting for a key", "C-c", "probe-exit=130"},  // SIGINT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // With a trap of its own the shell survives the Ctrl+C and reports how the probe ended.
    TmuxSession tmux(
        InShell("trap true INT; " + kTitleBefore + kProbe + " " + c.script + "; echo probe-exit=$?; read line"), 80,
        25, kUtf8Locale);
    ASSERT_TRUE(tmux.Started());
    ASSERT_TRUE(tmux.WaitForText(c.ready)) << tmux.Screen();
    EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
    tmux.SendKeys({c.key});
    ASSERT_TRUE(tmux.WaitForText(c.exit)) << tmux.Screen();
    EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    EXPECT_EQ(tmux.Format("#{keypad_cursor_flag}"), "0");
    EXPECT_EQ(tmux.Format("#{pane_title}"), "before");
  }
}

TEST_F(TerminalConsole, RunInTerminalHandsTheTerminalToTheChildAndRedrawsAfter) {
  TmuxSession tmux(InShell(kProbe + " run sh -c 'printf \"in child\\n\"; read line; exit 4'"), 80, 25, kUtf8Locale);
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitForText("in child")) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0") << "the child runs on the normal screen";
  tmux.SendKeys({"typed", "Enter"});
  ASSERT_TRUE(tmux.WaitForText("child status          4")) << tmux.Screen();
  EXPECT_EQ(RowOf(tmux.Capture(), 0), "before child") << "the console is drawn again";
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
}

}  // namespace
