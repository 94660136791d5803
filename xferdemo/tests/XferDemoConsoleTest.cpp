// XferDemo's procedures on the headless console: the switch table, the progress line colours at
// the edges of the routine range, TERMINATE's forms, and SHOWDIR's listing block.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "XferDemo.h"
#include "lwConsole.h"
#include "lwConsoleTesting.h"
#include "lwFTPClient.h"
#include "lwFTPServers.h"

namespace {

// The rows require arguments five to seven to act as one joined text, searched without regard to
// case or to what surrounds a switch: "/pas" and "sive" together give /passive, while the same
// words in positions one to four or eight count for nothing.
TEST(XferDemoSwitches, TextOfArgumentsFiveToSeven) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    bool passive, secureData, show;
  } cases[] = {
      {"a server and /show: the second is the user id", {"srv", "/show"}, false, false, false},
      {"switches in positions 1 to 4 are values", {"/passive", "/securedata", "/show", "/show"}, false, false, false},
      {"capitals", {"srv", "u", "p", "", "/SHOW"}, false, false, true},
      {"two in one argument", {"srv", "u", "p", "", "/passive/securedata"}, true, true, false},
      {"split across two arguments", {"srv", "u", "p", "", "/pas", "sive"}, true, false, false},
      {"split across six and seven", {"srv", "u", "p", "", "", "/secure", "data"}, false, true, false},
      {"letters after the switch", {"srv", "u", "p", "", "/showme"}, false, false, true},
      {"text around the switch", {"srv", "u", "p", "", "x/Passive!"}, true, false, false},
      {"only as the eighth argument", {"srv", "u", "p", "", "a", "b", "c", "/show"}, false, false, false},
      {"all three in any order", {"srv", "u", "p", "", "/show", "/securedata", "/passive"}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const XferSwitches switches = ReadSwitches(SwitchText(lwArgs(c.args)));
    EXPECT_EQ(switches.passive, c.passive);
    EXPECT_EQ(switches.secureData, c.secureData);
    EXPECT_EQ(switches.show, c.show);
  }
}

// The row showing the text at its start, or -1.
int RowOf(const lwHeadlessConsole& console, const std::string& text) {
  // The 25 rows match the height that the tests pass to UseHeadlessConsole. rfind with position 0
  // can match at the row's start and nowhere else, and the topmost matching row wins.
  for (int row = 0; row < 25; ++row) {
    if (console.RowText(row).rfind(text, 0) == 0) return row;
  }
  return -1;
}

TEST(XferDemoConsole, ProgressLineColoursAtTheEdgesOfTheRoutineRange) {
  const struct {
    int code;
    const char* colour;
  } cases[] = {{12049, "r/n"}, {12050, "n+/n"}, {12072, "n+/n"}, {12073, "r/n"}, {12090, "r/n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
    SetColor("w+/n");
    DISPLAYSTATUS(c.code, "value text");
    // The code fills columns 5 to 9, column 10 is blank and the value starts at column 11. The
    // colour checks below thus look at the first digit (5) and inside the value (16, the blank
    // between its two words).
    const int row = RowOf(console, "     " + std::to_string(c.code) + " value text");
    ASSERT_GE(row, 0);
    EXPECT_EQ(console.ColorAt(row, 5), c.colour);
    EXPECT_EQ(console.ColorAt(row, 16), c.colour);
    // SetColor returns the colour it replaces, so setting "w+/n" again also reads what
    // DISPLAYSTATUS left behind.
    EXPECT_EQ(SetColor("w+/n"), "w+/n") << "the colour is put back";
  }
}

TEST(XferDemoConsole, TerminateWithFalseShowsTheMessageWaitsForOneKeyAndReturns) {
  const struct {
    const char* why;
    std::optional<std::string> message;
    bool writesLine;
    bool waits;
  } cases[] = {
      {"a message", "*** ERROR: Failed to create directory 'TEST'", true, true},
      {"an empty message", "", true, true},
      {"no message", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
    // Two different keys show how many TERMINATE takes: after one wait 'z' is next, after none 'k'
    // still is.
    console.AddKeys({'k', 'z'});
    SetColor("w+/n");
    LineOut("before");
    TERMINATE(c.message, false);
    LineOut("after");
    const int before = RowOf(console, "before");
    const int after = RowOf(console, "after");
    ASSERT_GE(before, 0);
    // "after" lands two rows below "before" when a message row lies between them, even an empty
    // one, and one row below when TERMINATE prints nothing.
    EXPECT_EQ(after - before, c.writesLine ? 2 : 1);
    // An empty message leaves no text or coloured cell to compare, so the row distance above is
    // its check. Testing writesLine first also keeps the null message from being dereferenced.
    if (c.writesLine && !c.message->empty()) {
      EXPECT_EQ(console.RowText(before + 1), *c.message);
      EXPECT_EQ(console.ColorAt(before + 1, 0), "gr+/n");
    }
    EXPECT_EQ(console.ColorAt(after, 0), "w+/n") << "the script's next line in its usual colour";
    EXPECT_EQ(PollKey(0), c.waits ? 'z' : 'k') << "one key taken, or none";
  }
}

// EXPECT_EXIT runs its statement in a child process, so the test itself goes on after each ending.
// The three calls cover quit left out, a null message with quit left out, and quit given as true.
TEST(XferDemoConsoleDeathTest, TerminateWithoutFalseEndsTheProgram) {
  UseHeadlessConsole(25, 80);
  EXPECT_EXIT(TERMINATE("end of test..."), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(TERMINATE(std::nullopt), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(TERMINATE("fatal", true), ::testing::ExitedWithCode(0), "");
}

class XferDemoShowDir : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = lwtest::StartSandboxFTP();
    // A fatal failure in SetUp keeps the test body from running, so the body can use
    // server_.process and the logged-in client without checking again.
    ASSERT_NE(server_.process, nullptr);
    ASSERT_TRUE(ftp_.Connect(server_.Url(false)) && ftp_.Login()) << ftp_.ErrorMessage();
  }
  // Members are destroyed in reverse order, so the client declared after the server goes first;
  // keep this order.
  lwtest::FTPServer server_;
  lwFTPClient ftp_;
};

TEST_F(XferDemoShowDir, EmptyDirectoryAndThreeEntries) {
  const std::string home = server_.process->Value("anonymous_home");
  // The empty pass must come first: the directories made for the second pass stay in the server's
  // home, and both passes share one login.
  for (bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "three entries" : "empty");
    if (filled) {
      for (const char* name : {"a", "b", "c"}) std::filesystem::create_directory(home + "/" + name);
    }
    lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
    SetColor("w+/n");
    LineOut("before");
    SHOWDIR(ftp_);
    LineOut("after");
    const int row = RowOf(console, "before");
    ASSERT_GE(row, 0);
    // Rows are counted from "before": SHOWDIR's opening LineOut gives the blank row + 1, the
    // prompt is row + 2 and the listing starts at row + 3.
    EXPECT_EQ(console.RowText(row + 1), "");
    EXPECT_EQ(console.RowText(row + 2), "Push a key to get directory listing...");
    EXPECT_EQ(console.ColorAt(row + 2, 0), "g/n");
    if (!filled) {
      EXPECT_EQ(console.RowText(row + 3), "dir: <empty>");
      // The prompt is green but the listing is back in the caller's colour, which holds because
      // SHOWDIR restores it before waiting for the key.
      EXPECT_EQ(console.ColorAt(row + 3, 0), "w+/n");
      EXPECT_EQ(console.RowText(row + 4), "");
      EXPECT_EQ(console.RowText(row + 5), "after");
    } else {
      EXPECT_EQ(console.RowText(row + 3), "dir:");  // "dir: " with its trailing blank trimmed
      std::string names;  // in the server's order, which need not be sorted
      for (int i = 0; i < 3; ++i) {
        // The three entries take rows + 4 to + 6, which puts the closing blank at row + 7 and
        // "after" at row + 8.
        const std::string entry = console.RowText(row + 4 + i);
        EXPECT_EQ(entry.substr(0, 4), "dir ") << entry;
        // The name ends the row and is one letter long, so the last character is the whole name.
        names += entry.back();
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, "abc");
      EXPECT_EQ(console.RowText(row + 7), "");
      EXPECT_EQ(console.RowText(row + 8), "after");
    }
  }
}

}  // namespace
