// The message box on the headless console: the record of its texts, the keys that close it, and
// how its lines break by cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwConsoleTesting.h"
#include "lwMessageBox.h"
#include "lwUtf8.h"

namespace {

TEST(MessageBox, RecordsEachTextAndClosesOnEnterEscOrSpace) {
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  int hookCalls = 0;
  console.SetViewerHook([&] { ++hookCalls; });
  console.AddKeys({'x', lwKey::Down, lwKey::Space, 'y', lwKey::Enter, 'z'});
  MsgBox("Error:" + lwValueText(12) + "\nmessage\nsource");
  MsgBox("second");
  MsgBox("third, closed by the empty script");
  EXPECT_EQ(console.Boxes(), (std::vector<std::string>{"Error:        12\nmessage\nsource", "second",
                                                        "third, closed by the empty script"}));
  EXPECT_EQ(hookCalls, 3);
  EXPECT_EQ(WaitKey(), lwKey::Esc) << "'z' went to the third box";
}

// The box's lines as cell texts ("" for the second cell of a wide character).
std::vector<std::vector<std::string>> LinesAsCells(std::string_view text, int width) {
  std::vector<std::vector<std::string>> lines;
  for (const std::vector<lwCell>& line : lwMessageBox::Lines(text, width)) {
    lines.emplace_back();
    for (const lwCell& cell : line) lines.back().push_back(lwUtf8::Encode(cell.Text()));
  }
  return lines;
}

TEST(MessageBox, LinesBreakByCellsAndNeverSplitAWideCharacter) {
  UseHeadlessConsole(25, 80);  // the console sets the UTF-8 locale that character widths come from
  using Lines = std::vector<std::vector<std::string>>;
  const std::string wideA = "\xE6\x97\xA5", wideB = "\xE6\x9C\xAC";  // 日, 本
  EXPECT_EQ(LinesAsCells("ab" + wideA + wideB, 4), (Lines{{"a", "b", wideA, ""}, {wideB, ""}}));
  EXPECT_EQ(LinesAsCells("abc" + wideA, 4), (Lines{{"a", "b", "c"}, {wideA, ""}})) << "one cell left: the next line";
  EXPECT_EQ(LinesAsCells("e\xCC\x81" "f\ng", 1), (Lines{{"e\xCC\x81"}, {"f"}, {"g"}})) << "the mark stays on e";
  EXPECT_EQ(LinesAsCells(wideA, 1), (Lines{{"\xEF\xBF\xBD"}})) << "too wide for the box";
}

}  // namespace
