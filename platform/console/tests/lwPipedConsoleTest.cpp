// The console with pipes on standard input, output and error: the exact bytes other programs
// read, and keys from standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwPipedProcess.h"

namespace {

using lwtest::PipedProcess;

const std::string kProbe = LW_CONSOLE_PROBE;

TEST(PipedConsole, OutputGoesToStdoutAndSecondWindowAndBoxToStderr) {
  PipedProcess probe({kProbe, "piped"});
  ASSERT_TRUE(probe.Started());
  probe.CloseInput();  // the message box's key wait ends at once
  ASSERT_EQ(probe.Finish(), 0) << probe.Err();
  EXPECT_EQ(probe.Out(),
            "head"
            "\na          5       3.14 .T. NIL"
            "\nred"
            "bad\xEF\xBF\xBD!"
            "\nview\ntext\n"
            "\nends with a line feed\n"
            "\nend");
  EXPECT_EQ(probe.Err(), "\nto second more" "box line\nsecond line\n");
}

TEST(PipedConsole, KeysComeFromStdinOneCharacterAtATime) {
  PipedProcess probe({kProbe, "keys"});
  ASSERT_TRUE(probe.Started());
  // Nothing is written before the probe's first poll has timed out.
  ASSERT_TRUE(probe.ReadUntil([](const std::string& out) { return out.find("poll") != std::string::npos; }));
  probe.Write("a\r\n\x1b\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF");
  probe.CloseInput();
  ASSERT_EQ(probe.Finish(), 0) << probe.Err();
  EXPECT_EQ(probe.Out(),
            "\npoll          0"
            "\n        97"
            "\n        13"
            "\n        13"
            "\n        27"
            "\n       233"
            "\n      8364"
            "\n    128512"
            "\n     65533"
            "\n        27"  // end of input
            "\nafter end         27");
}

TEST(PipedConsole, ProcessEndsWithStatusZeroWhileAnotherThreadStillWrites) {
  PipedProcess probe({kProbe, "busy"});
  ASSERT_TRUE(probe.Started());
  probe.CloseInput();
  ASSERT_EQ(probe.Finish(), 0);
  EXPECT_NE(probe.Out().find("\nmain done"), std::string::npos);
}

TEST(PipedConsole, RunInTerminalRunsTheChildWithoutAShellAndGivesItsStatus) {
  struct Case {
    std::vector<std::string> command;
    std::string out;
  };
  const Case cases[] = {
      {{"printf", "[%s]", "a; echo injected"}, "before child[a; echo injected]\nchild status          0"},
      {{"sh", "-c", "exit 3"}, "before child\nchild status          3"},
      {{"sh", "-c", "kill -TERM $$"}, "before child\nchild status        143"},
      {{"/no/such/program"}, "before child\nchild status        127"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kProbe, "run"};
    argv.insert(argv.end(), c.command.begin(), c.command.end());
    PipedProcess probe(argv);
    ASSERT_TRUE(probe.Started());
    probe.CloseInput();
    ASSERT_EQ(probe.Finish(), 0);
    EXPECT_EQ(probe.Out(), c.out);
  }
}

}  // namespace
