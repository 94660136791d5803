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
  // Each of the two windows, the box and the viewer starts on a line of its own, and the last
  // line is ended when the program ends; no window's text changes.
  EXPECT_EQ(probe.Out(),
            "head"
            "\na          5       3.14 .T. NIL"
            "\nred"
            "bad\xEF\xBF\xBD!\n"
            "view\ntext\n"
            "ends with a line feed\n"
            "end\n");
  EXPECT_EQ(probe.Err(), "\nto second more\n" "box line\nsecond line\n");
}

TEST(PipedConsole, OutputAndErrorOnOnePipeReadAsOneStream) {
  // Through a shell only for the redirection.
  PipedProcess probe({"/bin/sh", "-c", "exec \"$0\" piped 2>&1", kProbe});
  ASSERT_TRUE(probe.Started());
  probe.CloseInput();
  ASSERT_EQ(probe.Finish(), 0) << probe.Err();
  EXPECT_EQ(probe.Out(),
            "head"
            "\na          5       3.14 .T. NIL"
            "\nred"
            "bad\xEF\xBF\xBD!"
            "\nto second more\n"
            "box line\nsecond line\n"
            "view\ntext\n"
            "ends with a line feed\n"
            "end\n");
}

TEST(PipedConsole, KeysComeFromStdinOneCharacterAtATime) {
  PipedProcess probe({kProbe, "keys"});
  ASSERT_TRUE(probe.Started());
  // Nothing is written before the probe's first poll has timed out.
  ASSERT_TRUE(probe.ReadUntil([](const std::string& out) { return out.find("poll") != std::string::npos; }));
  // CR LF is one ENTER; a lone CR or a lone LF is one too (LF CR: two).
  probe.Write("a\r\n\r\r\n\n\r\x1b\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF");
  probe.CloseInput();
  ASSERT_EQ(probe.Finish(), 0) << probe.Err();
  EXPECT_EQ(probe.Out(),
            "\npoll          0"
            "\n        97"
            "\n        13"  // CR LF
            "\n        13"  // CR
            "\n        13"  // CR LF
            "\n        13"  // LF
            "\n        13"  // CR
            "\n        27"
            "\n       233"
            "\n      8364"
            "\n    128512"
            "\n     65533"
            "\n        27"  // end of input
            "\nafter end         27\n");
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
      {{"printf", "[%s]", "a; echo injected"}, "before child[a; echo injected]\nchild status          0\n"},
      {{"sh", "-c", "exit 3"}, "before child\nchild status          3\n"},
      {{"sh", "-c", "kill -TERM $$"}, "before child\nchild status        143\n"},
      {{"/no/such/program"}, "before child\nchild status        127\n"},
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
