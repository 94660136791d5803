// Text in every script on the headless console: wide characters over two cells, combining
// marks and joiners with the character before them, emoji, and everything that counts columns
// (wrapping at the right edge, the cursor, overwriting, the viewer) counting cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwConsoleTesting.h"

namespace {

using Cells = std::vector<std::string>;
const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

TEST(Scripts, EachTextFallsIntoTheCellsATerminalShows) {
  struct Case {
    const char* what;
    std::string text;         // written with Out on a fresh 3 x 6 window
    std::vector<Cells> rows;  // "" is the second cell of a wide character
    int row, col;             // the cursor afterwards
  };
  const Case cases[] = {
      {"ASCII", "abc", {{"a", "b", "c"}}, 0, 3},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC", {{"\xE6\x97\xA5", "", "\xE6\x9C\xAC", ""}}, 0, 4},
      {"Hangul syllables", "\xED\x95\x9C\xEA\xB8\x80", {{"\xED\x95\x9C", "", "\xEA\xB8\x80", ""}}, 0, 4},
      {"Hangul jamo: the vowel joins the leading consonant", "\xE1\x84\x80\xE1\x85\xA1",
       {{"\xE1\x84\x80\xE1\x85\xA1", ""}}, 0, 2},
      {"e + combining acute", "e\xCC\x81x", {{"e\xCC\x81", "x"}}, 0, 2},
      {"a mark with nothing before it joins a blank", "\xCC\x81" "a", {{" \xCC\x81", "a"}}, 0, 2},
      // The skin-tone modifier is a wide character of its own in the terminal's tables.
      {"emoji with skin tone", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD",
       {{"\xF0\x9F\x91\x8B", "", "\xF0\x9F\x8F\xBD", ""}}, 0, 4},
      {"zero-width joiner stays with the emoji before it", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
       {{"\xF0\x9F\x91\xA8\xE2\x80\x8D", "", "\xF0\x9F\x91\xA9", ""}}, 0, 4},
      {"a flag: two regional indicators", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5",
       {{"\xF0\x9F\x87\xAF", "\xF0\x9F\x87\xB5"}}, 0, 2},
      {"a wide character at the right edge starts the next row", "abcde\xE6\x97\xA5",
       {{"a", "b", "c", "d", "e"}, {"\xE6\x97\xA5", ""}}, 1, 2},
      {"a wide character filling the last two cells waits at the edge", "abcd\xE6\x97\xA5",
       {{"a", "b", "c", "d", "\xE6\x97\xA5", ""}, {}}, 0, 5},
      {"invalid UTF-8: one U+FFFD per bad byte", "a\xFF" "b\xE6\x97", {{"a", kBad, "b", kBad, kBad}}, 0, 5},
      {"control characters", "a\x1b" "b\xC2\x9B", {{"a", kBad, "b", kBad}}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lwHeadlessConsole& console = UseHeadlessConsole(3, 6);
    Out(c.text);
    for (std::size_t row = 0; row < c.rows.size(); ++row) {
      EXPECT_EQ(console.RowCells(static_cast<int>(row)), c.rows[row]) << "row " << row;
    }
    EXPECT_EQ(Row(), c.row);
    EXPECT_EQ(Col(), c.col);
  }
}

TEST(Scripts, MarksWrittenLaterJoinTheLastCellAndRowTextShowsTheText) {
  lwHeadlessConsole& console = UseHeadlessConsole(3, 10);
  Out("e");
  Out("\xCC\x81");  // a separate call: still the e's mark
  Out("\xE6\x97\xA5!");
  EXPECT_EQ(console.RowText(0), "e\xCC\x81\xE6\x97\xA5!");
  EXPECT_EQ(Col(), 4);
  LineOut("\xED\x95\x9C");
  EXPECT_EQ(console.RowCells(1), (Cells{"\xED\x95\x9C", ""}));
  SetPos(2, 12);  // beyond the edge: clipped, and the mark goes with its e
  Out("e\xCC\x81x");
  EXPECT_EQ(Col(), 14);
  EXPECT_EQ(console.RowText(2), "");
}

TEST(Scripts, WritingOverHalfAWideCharacterBlanksTheOtherHalf) {
  struct Case {
    int col;
    std::string text;
    Cells cells;
  };
  const Case cases[] = {
      {1, "x", {" ", "x", "\xE6\x9C\xAC", ""}},           // over the second half of the first
      {2, "x", {"\xE6\x97\xA5", "", "x"}},                // over the first half of the second
      {1, "\xEA\xB8\x80", {" ", "\xEA\xB8\x80", ""}},       // a wide one over two halves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.col);
    lwHeadlessConsole& console = UseHeadlessConsole(2, 8);
    Out("\xE6\x97\xA5\xE6\x9C\xAC");
    SetPos(0, c.col);
    Out(c.text);
    EXPECT_EQ(console.RowCells(0), c.cells);
  }
}

TEST(Scripts, ScrollingAndASecondWindowCountCells) {
  lwHeadlessConsole& console = UseHeadlessConsole(2, 4);
  LineOut("\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5");  // three wide characters: two rows
  EXPECT_EQ(console.RowCells(0), (Cells{"\xE6\x97\xA5", "", "\xE6\x97\xA5", ""}));
  EXPECT_EQ(console.RowCells(1), (Cells{"\xE6\x97\xA5", ""}));
  lwConsoleWindow second(nullptr, nullptr, lwPoint{}, 2, 3, "\xE6\x97\xA5");
  second.create();
  SetOutputWindow(&second);
  Out("a\xE6\x97\xA5" "b");
  EXPECT_EQ(console.RowCells(second, 0), (Cells{"a", "\xE6\x97\xA5", ""}));
  EXPECT_EQ(console.RowCells(second, 1), (Cells{"b"}));
  EXPECT_EQ(Col(), 1);
  SetOutputWindow(nullptr);
}

// The viewer in a 6-cell rectangle: the cursor moves by characters, editing takes a character
// with its marks, and a wide character that does not fit at the right edge is clipped.
class ScriptsInViewer : public ::testing::Test {
 protected:
  void SetUp() override { console_ = &UseHeadlessConsole(4, 10); }
  std::string View(const std::string& text, const std::vector<int>& keys) {
    console_->AddKeys(keys);
    return TextView(text, 0, 0, 1, 5);
  }
  lwHeadlessConsole* console_ = nullptr;
};

TEST_F(ScriptsInViewer, EditsWholeCharacters) {
  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC" "e\xCC\x81x";  // 日本éx
  struct Case {
    const char* what;
    std::vector<int> keys;
    std::string result;
  };
  const Case cases[] = {
      {"backspace after a wide character", {lwKey::Right, lwKey::Right, lwKey::Backspace}, "\xE6\x97\xA5" "e\xCC\x81x"},
      {"delete takes e with its accent", {lwKey::Right, lwKey::Right, lwKey::Del}, "\xE6\x97\xA5\xE6\x9C\xAC" "x"},
      {"typing between two wide characters", {lwKey::Right, 'a'}, "\xE6\x97\xA5" "a\xE6\x9C\xAC" "e\xCC\x81x"},
      {"a typed mark joins the character before the cursor", {lwKey::End, 0x0301, 'y'},
       "\xE6\x97\xA5\xE6\x9C\xAC" "e\xCC\x81x\xCC\x81y"},
      {"backspace over a joined mark takes the whole character", {lwKey::End, lwKey::Left, lwKey::Backspace},
       "\xE6\x97\xA5\xE6\x9C\xAC" "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(View(text, c.keys), c.result);
  }
}

TEST_F(ScriptsInViewer, AWideCharacterAtAnEdgeIsClippedUntilTheCursorReachesIt) {
  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC" "a\n" "abcde\xE6\x97\xA5" "f";  // 日本a, abcde日f
  View(text, {});
  // The second line's wide character would need cells 5 and 6 of 0..5: it is left out.
  EXPECT_EQ(console_->RowCells(0), (Cells{"\xE6\x97\xA5", "", "\xE6\x9C\xAC", "", "a"}));
  EXPECT_EQ(console_->RowCells(1), (Cells{"a", "b", "c", "d", "e"}));
  // Five characters right the cursor is on it: one cell of scrolling shows all of it, and cuts
  // the first line's 日 in half at the left edge.
  View(text, {lwKey::Down, lwKey::Right, lwKey::Right, lwKey::Right, lwKey::Right, lwKey::Right});
  EXPECT_EQ(console_->RowCells(0), (Cells{" ", "\xE6\x9C\xAC", "", "a"}));
  EXPECT_EQ(console_->RowCells(1), (Cells{"b", "c", "d", "e", "\xE6\x97\xA5", ""}));
}

}  // namespace
