// Which way of posting each command-line selector picks, and the usage that --help shows.
#include "PostDemo.h"
#include "lwProgramRun.h"

#include <gtest/gtest.h>

namespace {

struct SelectorCase {
  // Empty optional means no argument was given, which the table keeps apart from an argument that
  // is present but empty.
  std::optional<std::string> selector;
  bool rawSocket;
  const char* why;
};

TEST(Selector, OnlyTwoPicksTheRawSocket) {
  // Only spaces are trimmed before the comparison: "  2 " becomes "2" and matches, while "\t2\t"
  // keeps its three characters and does not.
  const SelectorCase cases[] = {
      {std::nullopt, false, "no argument"},
      {"", false, "empty argument"},
      {"1", false, "the client way by name"},
      {"3", false, "unknown number"},
      {"02", false, "leading zero is not 2"},
      {"2x", false, "trailing letter"},
      {"two", false, "spelt out"},
      {"2", true, "the raw way"},
      {"  2 ", true, "blanks around it are trimmed"},
      {"\t2\t", false, "a tab is not a blank"},
      {" 2\n", false, "nor is a line feed"},
      {"2 2", false, "inner blank stays"},
  };
  for (const SelectorCase& c : cases) {
    // Names the row in a failure message, since EXPECT_EQ lets the loop go on.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(SelectsRawSocket(c.selector), c.rawSocket);
  }
}

// --help and -h: the usage, and no request (METHOD1 writes "executing HTTP request..." first).
TEST(Selector, HelpShowsTheUsageAndPostsNothing) {
  for (const std::string help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const auto run = lwtest::RunProgram({lwtest::BuiltProgram("postdemo/postdemo"), help});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("\nUSAGE: postdemo [2]\n")) << run.out;
    EXPECT_NE(run.out.find("ESC closes it"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("executing"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
