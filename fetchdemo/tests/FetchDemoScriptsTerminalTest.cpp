// fetchdemo in a real terminal on the sandbox page in several scripts: Japanese, Chinese and
// Korean take two cells a character, emoji too, and combining accents stay on their letter.
// Standard input is /dev/null, so the keys must come from the terminal itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwProgramRun.h"
#include "lwSandboxSite.h"
#include "lwTmuxSession.h"

namespace {

using lwtest::TmuxSession;

// The page's lines as the viewer shows them, from terminal row 9 on (sandbox/pages/scripts.html).
const std::vector<std::string> kPageRows = {
    "<!DOCTYPE html>",
    "<html lang=\"mul\"><head><meta charset=\"utf-8\"><title>Scripts</title></head>",
    "<body>",
    "<h1>One page, many scripts</h1>",
    "<p>Japanese: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99"
    "\xE3\x80\x82</p>",
    "<p>Chinese: \xE4\xB8\xAD\xE6\x96\x87\xE7\xBD\x91\xE9\xA1\xB5\xE5\x86\x85\xE5\xAE\xB9\xE3\x80\x82</p>",
    "<p>Korean: \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x9E\xA5\xEC\x9E\x85\xEB\x8B\x88\xEB\x8B\xA4.</p>",
    "<p>Emoji: \xF0\x9F\x98\x80 \xF0\x9F\x8E\x89 \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5</p>",
    "<p>Accents: cafe\xCC\x81 n\xCC\x83 a\xCC\x88</p>",
    "<p>Mixed: A\xE6\x97\xA5" "B\xED\x95\x9C" "C\xF0\x9F\x98\x80" "D</p>",
    "</body></html>",
};
constexpr std::size_t kFirstPageRow = 9;

std::string RowOf(const std::vector<std::string>& rows, std::size_t row) {
  return row < rows.size() ? rows[row] : std::string();
}

TEST(FetchDemoScriptsTerminal, ShowsEveryScriptAndTheViewerMovesAndEditsByCharacters) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  std::unique_ptr<lwtest::SandboxSite> site = lwtest::SandboxSite::Start();
  ASSERT_NE(site, nullptr);
  const std::string command = lwtest::BuiltProgram("fetchdemo/fetchdemo") + " " + site->HttpUrl("/scripts") +
                              " </dev/null; echo fetchdemo-exit=$?; read line";
  TmuxSession terminal({"/bin/sh", "-c", command}, 80, 25, {{"LANG", "C.UTF-8"}});
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitForText("</body></html>")) << terminal.Screen();
  EXPECT_EQ(terminal.Format("#{alternate_on}"), "1") << "the terminal console, with input from /dev/null";
  const std::vector<std::string> rows = terminal.Capture();
  for (std::size_t i = 0; i < kPageRows.size(); ++i) {
    EXPECT_EQ(RowOf(rows, kFirstPageRow + i), kPageRows[i]) << "page line " << i;
  }

  // To the Japanese line, then over "<p>Japanese: " and two wide characters: the cursor stands
  // in cell 13 + 2 x 2, and a character typed there goes between 本 and 語.
  std::vector<std::string> keys(4, "Down");
  keys.insert(keys.end(), 15, "Right");
  terminal.SendKeys(keys);
  ASSERT_TRUE(terminal.WaitFor([&](const std::vector<std::string>&) {
    return terminal.Format("#{cursor_y},#{cursor_x}") == std::to_string(kFirstPageRow + 4) + ",17";
  })) << terminal.Format("#{cursor_y},#{cursor_x}");
  terminal.SendText("X");
  // On the accent line: past "<p>Accents: cafe" and its e with the accent, BACKSPACE takes both.
  terminal.SendKeys({"Down", "Down", "Down", "Down", "Home"});
  terminal.SendKeys(std::vector<std::string>(16, "Right"));
  terminal.SendKeys({"BSpace"});
  ASSERT_TRUE(terminal.WaitFor([&](const std::vector<std::string>& now) {
    return RowOf(now, kFirstPageRow + 8) == "<p>Accents: caf n\xCC\x83 a\xCC\x88</p>";
  })) << terminal.Screen();
  const std::vector<std::string> edited = terminal.Capture();
  EXPECT_EQ(RowOf(edited, kFirstPageRow + 4),
            "<p>Japanese: \xE6\x97\xA5\xE6\x9C\xAC" "X\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7"
            "\xE3\x81\x99\xE3\x80\x82</p>");
  EXPECT_EQ(terminal.Format("#{cursor_x}"), "15") << "after \"<p>Accents: caf\"";

  terminal.SendKeys({"Escape"});
  ASSERT_TRUE(terminal.WaitForText("fetchdemo-exit=0")) << terminal.Screen();
}

}  // namespace
