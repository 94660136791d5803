// lwlauncher run piped: its usage, an unreadable menu, and what the keys of the menu run.
#include "lwProgramRun.h"
#include "lwTempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the launcher as a child process and checks its standard output, with the menu keys fed
// through standard input. The usage tests look at how the output starts; the menu test writes a
// small menu file whose entries echo a text, so that text in the output proves an entry ran.
std::string Launcher() { return lwtest::BuiltProgram("launcher/lwlauncher"); }

// Starts with a line break because LineOut begins a new line before it writes its text.
const std::string kUsageStart = "\nUSAGE: lwlauncher MENU_FILE\n";

TEST(LauncherUsage, ShownForNoMenuAndForHelp) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--help"}, {"-h"}}) {
    std::vector<std::string> argv = {Launcher()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = lwtest::RunProgram(argv);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with(kUsageStart)) << (args.empty() ? "none" : args[0]) << "\n" << run.out;
  }
}

TEST(LauncherUsage, AnUnreadableMenuIsNamedBeforeTheUsage) {
  const auto run = lwtest::RunProgram({Launcher(), "/nonexistent/launcher.menu"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("\nlwlauncher: cannot read the menu file /nonexistent/launcher.menu" +
                                  kUsageStart))
      << run.out;
}

// A number runs its entry at once; ENTER runs the chosen one (the first at the start). The end
// of the keys is ESC, which leaves the menu.
TEST(LauncherMenu, ANumberRunsItsEntryAtOnceAndEnterTheChosenOne) {
  lwtest::TempDir dir("launcher-");
  ASSERT_FALSE(dir.Path().empty());
  std::ofstream(dir.File("menu")) << "# a comment\n"
                                  << "! a note\n"
                                  << "first\t/bin/echo\tfirst ran\n"
                                  << "second\t/bin/echo\tsecond ran\n";
  struct Case {
    std::string keys;
    std::vector<std::string> ran;
  };
  // With two entries, "21" runs the second and then the first, while in "7x" 7 is past the last
  // entry and x is no digit, so nothing runs.
  for (const Case& c : {Case{"2", {"second ran"}}, Case{"\n", {"first ran"}},
                        Case{"21", {"second ran", "first ran"}}, Case{"7x", {}}}) {
    const auto run = lwtest::RunProgram({Launcher(), dir.File("menu")}, c.keys);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("a note"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1. first"), std::string::npos) << run.out;
    std::size_t at = 0;
    for (const std::string& line : c.ran) {
      // Each search starts where the previous text was found, so the texts must appear in the
      // order of the keys.
      at = run.out.find(line + "\n", at);
      ASSERT_NE(at, std::string::npos) << "keys '" << c.keys << "': " << line << " missing\n" << run.out;
    }
    // Catches an entry that ran unasked: the number of different texts seen must equal the number
    // expected, 1 for "2" and 0 for "7x".
    const std::size_t ranCount = (run.out.find("first ran") != std::string::npos) +
                                 (run.out.find("second ran") != std::string::npos);
    EXPECT_EQ(ranCount, std::set<std::string>(c.ran.begin(), c.ran.end()).size()) << run.out;
  }
}

}  // namespace
