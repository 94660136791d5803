// The terminal back end in a real terminal: the probe runs in a private tmux server, the test
// reads the screen with capture-pane and types with send-keys. Every wait polls with a deadline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lwChildProcess.h"

namespace {

const std::string kProbe = LW_CONSOLE_PROBE;
constexpr std::chrono::seconds kScreenWait{10};
constexpr std::chrono::milliseconds kPollInterval{20};

bool TmuxInstalled() {
  int status = -1;
  lwRunForOutput({"tmux", "-V"}, &status);
  return status == 0;
}

// One tmux server on its own socket with one 80 x 25 session running the command.
class TmuxSession {
 public:
  explicit TmuxSession(const std::string& command) {
    static int sessions = 0;
    socket_ = "lwconsole-test-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
    config_ = "/tmp/" + socket_ + ".conf";
    // The commands end with a shell "read", so the pane stays alive with the screen the probe
    // left; remain-on-exit keeps it for a look should the probe fail early.
    std::ofstream(config_) << "set -g remain-on-exit on\n";
    Tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", "probe",
          "export TERM=tmux-256color LANG=C.UTF-8; " + command});
  }
  ~TmuxSession() {
    Tmux({"kill-server"});
    std::remove(config_.c_str());
  }

  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "probe"}); }
  std::string ScreenWithColours() { return Tmux({"capture-pane", "-p", "-e", "-t", "probe"}); }
  std::string Format(const std::string& format) {
    std::string value = Tmux({"display-message", "-p", "-t", "probe", format});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> command = {"send-keys", "-t", "probe"};
    command.insert(command.end(), keys.begin(), keys.end());
    Tmux(command);
  }
  void Resize(int columns, int rows) {
    Tmux({"resize-window", "-t", "probe", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  // Polls the screen until it shows text; false at the deadline.
  bool WaitForText(const std::string& text) {
    return WaitUntil([&] { return Screen().find(text) != std::string::npos; });
  }
  bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kScreenWait;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(kPollInterval);
    }
    return true;
  }
  // A screen row (0-based) of the capture.
  std::string Row(const std::string& screen, int row) {
    std::size_t start = 0;
    for (int i = 0; i < row && start != std::string::npos; ++i) {
      start = screen.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return {};
    return screen.substr(start, screen.find('\n', start) - start);
  }

 private:
  std::string Tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-L", socket_, "-f", config_});
    return lwRunForOutput(arguments);
  }

  std::string socket_;
  std::string config_;
};

class TerminalConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed: the terminal back end is not tested";
  }
};

TEST_F(TerminalConsole, RowsColoursSecondWindowMessageBoxAndViewer) {
  TmuxSession tmux(kProbe + " terminal; echo probe-exit=$?; read line");
  ASSERT_TRUE(tmux.WaitForText("waiting for a key")) << tmux.Screen();
  const std::string screen = tmux.Screen();
  EXPECT_EQ(tmux.Row(screen, 0).rfind("plain row 0", 0), 0u) << screen;
  EXPECT_EQ(tmux.Row(screen, 1).rfind("bright red row 1", 0), 0u);
  EXPECT_EQ(tmux.Row(screen, 2).rfind("white on blue row 2", 0), 0u);
  // The second window: a frame at column 40 from the top row, its title on the frame.
  EXPECT_NE(tmux.Row(screen, 0).find("Second window"), std::string::npos);
  EXPECT_EQ(tmux.Row(screen, 1).find("inside second"), tmux.Row(screen, 1).find("\xE2\x94\x82") + 3);
  EXPECT_NE(screen.find("inside second \xC3\xA9\xE2\x82\xAC "), std::string::npos) << "UTF-8 drawn as such";
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
  EXPECT_EQ(tmux.Format("#{pane_title}"), "Second window") << "the latest title goes to the terminal";

  const std::string colours = tmux.ScreenWithColours();
  EXPECT_NE(colours.find("\x1b[91mbright red row 1"), std::string::npos) << colours;
  EXPECT_NE(colours.find("\x1b[44mwhite on blue row 2"), std::string::npos) << colours;

  tmux.Keys({"Up"});
  ASSERT_TRUE(tmux.WaitForText("Box line two")) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("key         -1"), std::string::npos);
  EXPECT_NE(tmux.Screen().find("[ OK ]"), std::string::npos);
  EXPECT_NE(tmux.Screen().find("lwconsole_probe"), std::string::npos) << "the box is titled with the program";

  tmux.Keys({"a"});  // not a key that closes the box
  tmux.Keys({"Enter"});
  ASSERT_TRUE(tmux.WaitUntil([&] {
    const std::string now = tmux.Screen();
    return tmux.Row(now, 8) == "line 1" && now.find("Box line") == std::string::npos;
  })) << tmux.Screen();
  EXPECT_NE(tmux.ScreenWithColours().find("\x1b[44mline 1"), std::string::npos) << "viewer in the current colour";

  tmux.Keys({"PgDn"});
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Row(tmux.Screen(), 8) == "line 18"; })) << tmux.Screen();
  tmux.Keys({"C-End"});
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Row(tmux.Screen(), 23) == "line 100"; })) << tmux.Screen();
  tmux.Keys({"C-Home"});
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Row(tmux.Screen(), 8) == "line 1"; })) << tmux.Screen();
  tmux.Keys({"X", "Enter", "Escape"});
  ASSERT_TRUE(tmux.WaitForText("viewer returned 794 bytes, X")) << tmux.Screen();

  tmux.Keys({"q"});
  ASSERT_TRUE(tmux.WaitForText("probe-exit=0")) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0") << "the terminal is restored";
  EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
}

TEST_F(TerminalConsole, ResizingTheTerminalRedrawsAndKeepsWindowsOnTheScreen) {
  TmuxSession tmux(kProbe + " terminal; read line");
  ASSERT_TRUE(tmux.WaitForText("waiting for a key")) << tmux.Screen();
  const std::string corner = "\xE2\x94\x8C";  // the second window's top left frame corner
  const std::size_t before = tmux.Row(tmux.Screen(), 0).find(corner);
  EXPECT_EQ(before, std::string("plain row 0").size() + 29) << "at column 40";
  tmux.Resize(60, 12);
  // 60 columns leave room for the 32-column window from column 28 on.
  ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Row(tmux.Screen(), 0).find(corner) == before - 12; }))
      << tmux.Screen();
  EXPECT_EQ(tmux.Row(tmux.Screen(), 3).rfind("waiting for a key", 0), 0u);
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
    TmuxSession tmux("trap true INT; " + kProbe + " " + c.script + "; echo probe-exit=$?; read line");
    ASSERT_TRUE(tmux.WaitForText(c.ready)) << tmux.Screen();
    EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
    tmux.Keys({c.key});
    ASSERT_TRUE(tmux.WaitForText(c.exit)) << tmux.Screen();
    EXPECT_EQ(tmux.Format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    EXPECT_EQ(tmux.Format("#{keypad_cursor_flag}"), "0");
  }
}

TEST_F(TerminalConsole, RunInTerminalHandsTheTerminalToTheChildAndRedrawsAfter) {
  TmuxSession tmux(kProbe + " run sh -c 'printf \"in child\\n\"; read line; exit 4'");
  ASSERT_TRUE(tmux.WaitForText("in child")) << tmux.Screen();
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "0") << "the child runs on the normal screen";
  tmux.Keys({"typed", "Enter"});
  ASSERT_TRUE(tmux.WaitForText("child status          4")) << tmux.Screen();
  EXPECT_EQ(tmux.Row(tmux.Screen(), 0), "before child") << "the console is drawn again";
  EXPECT_EQ(tmux.Format("#{alternate_on}"), "1");
}

}  // namespace
