// The text viewer through TextView on the headless console: what it draws, how it scrolls, and
// the text it returns after scripted editing keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "lwConsoleTesting.h"

namespace {

std::string Numbered(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// A 10 x 30 window with the viewer on rows 2..5, columns 0..19.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override { console_ = &UseHeadlessConsole(10, 30); }

  std::string View(const std::string& text, const std::vector<int>& keys) {
    console_->AddKeys(keys);
    return TextView(text, 2, 0, 5, 19);
  }
  // The viewer's rows as drawn, trailing blanks removed.
  std::vector<std::string> Shown() const {
    std::vector<std::string> rows;
    for (int row = 2; row <= 5; ++row) rows.push_back(console_->RowText(row));
    return rows;
  }

  lwHeadlessConsole* console_ = nullptr;
};

TEST_F(Viewer, DrawsInTheCurrentColorAndRecordsTheCall) {
  SetColor("w/b");
  std::vector<std::string> seen;
  console_->SetViewerHook([&] { seen = Shown(); });
  EXPECT_EQ(View("first\nsecond", {}), "first\nsecond");
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "", ""}));
  EXPECT_EQ(console_->ColorAt(2, 0), "w/b");
  EXPECT_EQ(console_->ColorAt(5, 19), "w/b");
  EXPECT_EQ(console_->ColorAt(5, 20), "w/n") << "nothing drawn right of the rectangle";
  ASSERT_EQ(console_->ViewerCalls().size(), 1u);
  const lwViewerCall& call = console_->ViewerCalls().front();
  EXPECT_EQ(call.text, "first\nsecond");
  EXPECT_EQ(call.top, 2);
  EXPECT_EQ(call.left, 0);
  EXPECT_EQ(call.bottom, 5);
  EXPECT_EQ(call.right, 19);
  EXPECT_EQ(call.color, "w/b");
  EXPECT_EQ(call.result, "first\nsecond");
}

TEST_F(Viewer, ScrollsByLinesAndPages) {
  struct Case {
    std::vector<int> keys;
    std::string top;  // first row shown when ESC is pressed
  };
  const Case cases[] = {
      {{lwKey::Down, lwKey::Down, lwKey::Down}, "line 1"},
      {{lwKey::Down, lwKey::Down, lwKey::Down, lwKey::Down}, "line 2"},
      {{lwKey::PgDn}, "line 5"},
      {{lwKey::PgDn, lwKey::PgDn, lwKey::PgUp}, "line 5"},
      {{lwKey::PgDn, lwKey::Up, lwKey::Up}, "line 3"},
      {{lwKey::CtrlEnd}, "line 48"},
      {{lwKey::CtrlEnd, lwKey::PgDn}, "line 48"},
      {{lwKey::CtrlEnd, lwKey::CtrlHome}, "line 1"},
      {{lwKey::PgUp, lwKey::Up}, "line 1"},
  };
  for (const Case& c : cases) {
    SetUp();
    console_->AddKeys(c.keys);
    const std::string text = Numbered(50);
    EXPECT_EQ(TextView(text, 2, 0, 5, 19), text);
    EXPECT_EQ(console_->RowText(2), c.top) << testing::PrintToString(c.keys);
  }
}

TEST_F(Viewer, LongLinesScrollSideways) {
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz";
  View(line + "\nshort", {lwKey::End});
  EXPECT_EQ(console_->RowText(2), "hijklmnopqrstuvwxyz") << "the cursor sits just past the end";
  EXPECT_EQ(console_->RowText(3), "");
  View(line + "\nshort", {lwKey::End, lwKey::Home});
  EXPECT_EQ(console_->RowText(2), "0123456789abcdefghij");
  EXPECT_EQ(console_->RowText(3), "short");
}

TEST_F(Viewer, EditingKeys) {
  struct Case {
    std::string text;
    std::vector<int> keys;
    std::string result;
  };
  const int E = lwKey::Enter, B = lwKey::Backspace, D = lwKey::Del, R = lwKey::Right, L = lwKey::Left;
  const Case cases[] = {
      {"abc", {'X'}, "Xabc"},
      {"abc", {lwKey::End, '!', 0xE9}, "abc!\xC3\xA9"},
      {"abc", {R, E}, "a\nbc"},
      {"abc\ndef", {lwKey::Down, B}, "abcdef"},
      {"abc\ndef", {lwKey::End, D}, "abcdef"},
      {"abc", {R, R, B, B}, "c"},
      {"abc", {D, D}, "c"},
      {"abc", {B}, "abc"},
      {"abc", {lwKey::End, D}, "abc"},
      {"a\xC3\xA9z", {R, R, B}, "az"},                    // columns count code points
      {"abc\n", {lwKey::CtrlEnd, 'x'}, "abc\nx"},
      {"ab\r\ncd\r\n", {R, E}, "a\r\nb\r\ncd\r\n"},      // CRLF lines stay CRLF
      {"ab\r\ncd", {lwKey::End, D}, "abcd"},
      {"ab\ncd", {lwKey::Down, L, 'x'}, "abx\ncd"},       // Left at column 0 goes to the line above
      {"abcdef\nxy", {lwKey::End, lwKey::Down, 'z'}, "abcdef\nxyz"},
      {"text", {lwKey::Up, lwKey::F1, lwKey::Ins, lwKey::Esc, 'q'}, "text"},  // ESC leaves; 'q' stays unread
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(View(c.text, c.keys), c.result) << testing::PrintToString(c.keys);
    EXPECT_EQ(console_->ViewerCalls().back().text, c.text);
  }
  EXPECT_EQ(WaitKey(), 'q');
}

TEST_F(Viewer, EditedLineIsDrawnAndTheTextGivenIsKept) {
  const std::string text = Numbered(10);
  const std::string result = View(text, {lwKey::PgDn, 'X', lwKey::Enter});
  EXPECT_EQ(text, Numbered(10));
  EXPECT_EQ(console_->RowText(2), "X");
  EXPECT_EQ(console_->RowText(3), "line 5");
  EXPECT_EQ(console_->RowText(4), "line 6");
  EXPECT_EQ(console_->RowText(5), "line 7");
  EXPECT_EQ(result, "line 1\nline 2\nline 3\nline 4\nX\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\n");
}

// The line index keeps every 128th line start and one at least every 64 KiB; lines between are
// found by scanning. Lines on both sides of those marks, after a line longer than 64 KiB, and
// edits there must land on the right line.
TEST_F(Viewer, FindsAndEditsLinesAcrossTheIndexMarks) {
  std::string text;
  std::vector<std::string> lines;
  for (int i = 1; i <= 400; ++i) {
    lines.push_back(i == 200 ? std::string(70000, 'x') : "line " + std::to_string(i));
    text += lines.back() + "\n";
  }
  lines.emplace_back();  // after the last line feed
  // Down keys from the first line: the cursor's line is then drawn on the bottom row.
  for (int downs : {3, 127, 128, 129, 198, 199, 200, 255, 256, 257, 399, 400, 500}) {
    SCOPED_TRACE(downs);
    std::vector<std::string> seen;
    console_->SetViewerHook(nullptr);
    std::vector<int> keys(static_cast<std::size_t>(downs), lwKey::Down);
    keys.push_back(lwKey::Home);
    View(text, keys);
    const std::size_t line = std::min<std::size_t>(static_cast<std::size_t>(downs), lines.size() - 1);
    EXPECT_EQ(console_->RowText(5), lines[line].substr(0, 20));
    EXPECT_EQ(console_->RowText(2), line >= 3 ? lines[line - 3].substr(0, 20) : lines[0]);
  }
  // Editing at marks: a line split at 128, a join at 256, a line typed into at 300.
  std::vector<int> keys(128, lwKey::Down);
  keys.insert(keys.end(), {lwKey::Right, lwKey::Enter});
  keys.insert(keys.end(), 127, lwKey::Down);
  keys.insert(keys.end(), {lwKey::End, lwKey::Del});
  keys.insert(keys.end(), 44, lwKey::Down);
  keys.insert(keys.end(), {lwKey::Home, 'A', 'B'});
  std::string expected;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (i == 128) {
      expected += "l\nine 129\n";
    } else if (i == 255) {
      expected += "line 256line 257\n";
    } else if (i == 256) {
      continue;
    } else if (i == 300) {
      expected += "ABline 301\n";
    } else {
      expected += lines[i] + "\n";
    }
  }
  EXPECT_EQ(View(text, keys), expected);
}

TEST_F(Viewer, TooLittleMemoryIsShownInABoxAndTheTextComesBack) {
  bool thrown = false;
  console_->SetViewerHook([&] {
    // Only in the viewer: the box that reports the failure runs the hook too.
    if (!std::exchange(thrown, true)) throw std::bad_alloc();
  });
  EXPECT_EQ(View("some text", {}), "some text");
  ASSERT_EQ(console_->Boxes().size(), 1u);
  EXPECT_EQ(console_->Boxes()[0], "The text viewer cannot show this text (9 bytes): not enough memory.");
  SetPos(0, 0);
  Out("after");
  EXPECT_EQ(Row(), 0) << "the viewer's cursor is gone with it";
  EXPECT_EQ(Col(), 5);
}

TEST(ViewerRectangle, IsClippedToTheWindowAndAnEmptyOneUsesTheBottomRow) {
  lwHeadlessConsole& console = UseHeadlessConsole(5, 10);
  SetColor("n/w");
  EXPECT_EQ(TextView("a\nb", 5, 0, 4, 9), "a\nb");  // top beyond bottom
  EXPECT_EQ(console.RowText(4), "a");
  EXPECT_EQ(console.ColorAt(3, 0), "w/n");
  EXPECT_EQ(console.ColorAt(4, 9), "n/w");
  EXPECT_EQ(console.ViewerCalls().back().top, 5) << "recorded as given";
  TextView("wide text here", -3, 6, 99, 99);
  EXPECT_EQ(console.RowText(0), "      wide");
  EXPECT_EQ(console.ColorAt(1, 5), "w/n");
}

TEST(ViewerSecondWindow, DrawsIntoTheOutputWindow) {
  lwHeadlessConsole& console = UseHeadlessConsole(5, 10);
  lwConsoleWindow second(nullptr, nullptr, lwPoint{}, 3, 8, "second");
  second.create();
  SetOutputWindow(&second);
  TextView("in second", 0, 0, MaxRow(), MaxCol());
  SetOutputWindow(nullptr);
  EXPECT_EQ(console.RowText(second, 0), "in secon");
  EXPECT_EQ(console.RowText(0), "");
}

}  // namespace
