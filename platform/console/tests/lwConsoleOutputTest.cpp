// Console output rules on the headless console: line output layout, value forms, color strings,
// wrapping, scrolling, clipping, UTF-8, and threads writing at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lwConsoleTesting.h"

namespace {

// LineOut moves to a new row before it writes, so row 0 stays empty and the cursor rests behind
// the last text. Numbers take ten cells: 2 for pi, 1 blank and 10 for the number make 13, and the
// other five values with their blanks bring the column to 35.
TEST(LineOut, FirstLineLandsOnRowOneAndValuesAreJoinedByOneBlank) {
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  LineOut("received      :", 5120, "bytes");
  LineOut();
  LineOut("pi", 3.14159, "flag", true, false, "none", std::nullopt);
  EXPECT_EQ(console.RowText(0), "");
  EXPECT_EQ(console.RowText(1), "received      :       5120 bytes");
  EXPECT_EQ(console.RowText(2), "");
  EXPECT_EQ(console.RowText(3), "pi       3.14 flag .T. .F. none NIL");
  EXPECT_EQ(Row(), 3);
  EXPECT_EQ(Col(), 35);
}

// Numbers are right-aligned in ten cells and fractions get two decimals; a longer number is
// widened, not cut, as 12345678901 with its 11 digits shows. Text and logical values get no
// padding.
TEST(LineOut, ValueForms) {
  struct Case {
    std::string shown;
    std::string expected;
  };
  const std::optional<int> absent;
  const std::optional<int> present = 42;
  const std::optional<std::string> word = "word";
  const Case cases[] = {
      {lwValueText(0), "         0"},
      {lwValueText(-17), "       -17"},
      {lwValueText(12345678901LL), "12345678901"},
      {lwValueText(static_cast<unsigned short>(7)), "         7"},
      {lwValueText(18446744073709551615ULL), "18446744073709551615"},
      {lwValueText(3.14159), "      3.14"},
      {lwValueText(-2.5f), "     -2.50"},
      {lwValueText(1e12), "1000000000000.00"},
      {lwValueText(true), ".T."},
      {lwValueText(false), ".F."},
      {lwValueText(std::nullopt), "NIL"},
      {lwValueText(absent), "NIL"},
      {lwValueText(present), "        42"},
      {lwValueText(word), "word"},
      {lwValueText(std::string_view("view")), "view"},
      {lwValueText("literal"), "literal"},
      {lwValueText(static_cast<const char*>(nullptr)), "NIL"},
      {lwValueText('x'), "x"},
      {"Error:" + lwValueText(12), "Error:        12"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected);
}

// A color string is stored in lower case without blanks, and a missing background becomes n: b is
// stored as b/n, W+/B as w+/b.
TEST(SetColor, ColorStringsAndTheirCells) {
  struct Case {
    const char* given;
    const char* stored;
  };
  const Case cases[] = {
      {"n/w", "n/w"},     {"b", "b/n"},       {"g/n", "g/n"},   {"bg/n", "bg/n"},  {"r/n", "r/n"},
      {"rb/n", "rb/n"},   {"gr/n", "gr/n"},   {"w/n", "w/n"},   {"r+/n", "r+/n"},  {"n+", "n+/n"},
      {"gr+", "gr+/n"},   {"W+/B", "w+/b"},   {" g / r ", "g/r"}, {"bg+/rb", "bg+/rb"}, {"w/b+", "w/b+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    lwHeadlessConsole& console = UseHeadlessConsole(5, 20);
    EXPECT_EQ(SetColor(c.given), "w/n");
    Out("x");
    EXPECT_EQ(console.ColorAt(0, 0), c.stored);
    EXPECT_EQ(SetColor("w/n"), c.stored);
  }
}

// Near misses such as r++ or r/n+x are refused whole: no valid part of them is applied.
TEST(SetColor, UnknownStringIsIgnoredButReturnsThePrevious) {
  for (const char* unknown : {"", "x", "purple/n", "r/q", "r++", "+r", "/b", "r/n/b", "r/n+x"}) {
    SCOPED_TRACE(unknown);
    lwHeadlessConsole& console = UseHeadlessConsole(5, 20);
    SetColor("g+/b");
    EXPECT_EQ(SetColor(unknown), "g+/b");
    // The second call would return something else if the first had changed the color.
    EXPECT_EQ(SetColor(unknown), "g+/b");
    Out("x");
    EXPECT_EQ(console.ColorAt(0, 0), "g+/b");
  }
}

// The wrap waits for the next character. In this window of 3 rows and 5 columns hi stands in the
// last row, jkl fills it up to hijkl, and only m forces the scroll that moves fg to row 0.
TEST(Out, WrapsPastTheLastColumnAndScrollsAtTheLastRow) {
  lwHeadlessConsole& console = UseHeadlessConsole(3, 5);
  Out("abcde");
  EXPECT_EQ(Row(), 0) << "filling the last column does not move to the next row yet";
  Out("fg\nhi");
  EXPECT_EQ(console.RowText(0), "abcde");
  EXPECT_EQ(console.RowText(1), "fg");
  EXPECT_EQ(console.RowText(2), "hi");
  SetColor("r/n");
  Out("jklmn");  // runs past the last column of the last row: one scroll
  EXPECT_EQ(console.RowText(0), "fg");
  EXPECT_EQ(console.RowText(1), "hijkl");
  EXPECT_EQ(console.RowText(2), "mn");
  EXPECT_EQ(console.ColorAt(2, 4), "r/n") << "the row scrolled in is filled in the current color";
  LineOut("op");
  EXPECT_EQ(console.RowText(0), "hijkl");
  EXPECT_EQ(console.RowText(2), "op");
  EXPECT_EQ(Row(), 2);
  EXPECT_EQ(MaxRow(), 2);
  EXPECT_EQ(MaxCol(), 4);
}

// The cursor may stand outside the window. From column 3 of 5, x and y fit and z wraps to row 2;
// from column -2, a and b are lost and c lands in column 0.
TEST(Out, OutputOutsideTheWindowIsClipped) {
  lwHeadlessConsole& console = UseHeadlessConsole(3, 5);
  SetPos(1, 3);
  Out("xyz");  // reaches the last column from inside: wraps
  SetPos(0, 7);
  Out("never");  // starts beyond the last column: clipped, no wrap
  SetPos(-1, 0);
  Out("above");
  SetPos(5, 0);
  Out("below");
  SetPos(0, -2);
  Out("abc");  // the first two fall left of the window
  EXPECT_EQ(console.RowText(0), "c");
  EXPECT_EQ(console.RowText(1), "   xy");
  EXPECT_EQ(console.RowText(2), "z");
}

// The tab moves from column 1 to column 8 and the return goes back to column 0, where Z replaces
// a. The other control characters here take one cell each as U+FFFD, so the escape sequence is
// shown as text and not acted on.
TEST(Out, TabsReturnsAndControlCharacters) {
  lwHeadlessConsole& console = UseHeadlessConsole(3, 20);
  Out("a\tb");
  Out("\rZ");
  LineOut("bell\a esc\x1b[31m del\x7f");
  EXPECT_EQ(console.RowText(0), "Z       b");
  EXPECT_EQ(console.RowText(1), "bell\xEF\xBF\xBD esc\xEF\xBF\xBD[31m del\xEF\xBF\xBD");
}

// Each byte that cannot be decoded gives one replacement character, so a cut sequence of two bytes
// gives two, and decoding resumes at the next byte.
TEST(Out, InvalidUtf8IsShownWithReplacementCharacters) {
  struct Case {
    std::string given;
    std::string shown;
  };
  const std::string bad = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + bad + "b"},
      {"a\xC3", "a" + bad},                        // cut short at the end
      {"a\xE2\x82" "b", "a" + bad + bad + "b"},      // cut short before an ASCII byte
      {"\xC0\xAF", bad + bad},                     // overlong
      {"\xED\xA0\x80", bad + bad + bad},           // a surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    lwHeadlessConsole& console = UseHeadlessConsole(2, 20);
    Out(c.given);
    EXPECT_EQ(console.RowText(0), c.shown);
  }
}

// A number that is no Unicode scalar value gives an empty string: a negative one, a surrogate, or
// 0x110000, one past the last code point.
TEST(CharFromCode, CodePointsAndInvalidOnes) {
  EXPECT_EQ(CharFromCode('A'), "A");
  EXPECT_EQ(CharFromCode(0xE9), "\xC3\xA9");
  EXPECT_EQ(CharFromCode(0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(CharFromCode(0x1F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(CharFromCode(-1), "");
  EXPECT_EQ(CharFromCode(0xD800), "");
  EXPECT_EQ(CharFromCode(0x110000), "");
}

// The color in force at the time of Clear fills even cells that never held text, such as the last
// one.
TEST(Clear, FillsInTheCurrentColorAndHomesTheCursor) {
  lwHeadlessConsole& console = UseHeadlessConsole(3, 5);
  LineOut("text");
  SetColor("w/b");
  Clear();
  EXPECT_EQ(console.RowText(1), "");
  EXPECT_EQ(console.ColorAt(2, 4), "w/b");
  EXPECT_EQ(Row(), 0);
  EXPECT_EQ(Col(), 0);
}

TEST(Windows, SecondWindowHasItsOwnCellsCursorAndTitle) {
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  AppWindow().SetTitle("app");
  lwConsoleWindow second(nullptr, nullptr, lwPoint{10, 20}, 4, 10, "second");
  second.autoFocus = false;
  EXPECT_TRUE(second.create());
  EXPECT_FALSE(second.create());
  // The call returns the window that was current before, and null stands for the application
  // window.
  EXPECT_EQ(SetOutputWindow(&second), &AppWindow());
  EXPECT_EQ(MaxRow(), 3);
  EXPECT_EQ(MaxCol(), 9);
  LineOut("in second");
  EXPECT_EQ(SetOutputWindow(nullptr), &second);
  Out("in app");
  EXPECT_EQ(console.RowText(second, 1), "in second");
  EXPECT_EQ(console.RowText(0), "in app");
  EXPECT_TRUE(second.Configure(nullptr, nullptr, lwPoint{0, 0}, 2, 5, "resized"));
  // Shrinking keeps the top left part: row 1 loses what lies beyond column 4, and row 2 no longer
  // exists and reads as empty.
  EXPECT_EQ(console.RowText(second, 1), "in se");
  EXPECT_EQ(console.RowText(second, 2), "");
  EXPECT_EQ(console.Titles(), (std::vector<std::string>{"app", "second", "resized"}));
}

// Each thread writes whole lines in its own color to its own window and to the application
// window; no line may be torn or take another thread's color.
TEST(Threads, LinesAreWrittenWholeWithEachThreadsColor) {
  constexpr int kLines = 400;
  // Row 0 stays empty and 800 lines follow, so 802 rows hold everything without a scroll that
  // would lose lines.
  lwHeadlessConsole& console = UseHeadlessConsole(kLines * 2 + 2, 60);
  lwConsoleWindow red(nullptr, nullptr, lwPoint{}, kLines + 2, 60, "red");
  lwConsoleWindow blue(nullptr, nullptr, lwPoint{}, kLines + 2, 60, "blue");
  const auto writer = [&](lwConsoleWindow* own, const char* color, char mark) {
    SetColor(color);
    const std::string line(50, mark);
    for (int i = 0; i < kLines; ++i) {
      // The output window belongs to the calling thread; if it were shared, lines could land in
      // the other thread's window.
      SetOutputWindow(own);
      LineOut(line);
      SetOutputWindow(nullptr);
      LineOut(line);
    }
  };
  std::thread first(writer, &red, "r+/n", 'r');
  std::thread second(writer, &blue, "b/w", 'b');
  first.join();
  second.join();
  int redRows = 0;
  for (int row = 1; row <= kLines * 2; ++row) {
    const std::string text = console.RowText(row);
    // The order of the two threads is open, so a row may hold either line but not a mixture; the
    // count of red rows then shows that none got lost.
    ASSERT_TRUE(text == std::string(50, 'r') || text == std::string(50, 'b')) << row << ": " << text;
    const std::string color = text[0] == 'r' ? "r+/n" : "b/w";
    EXPECT_EQ(console.ColorAt(row, 0), color);
    EXPECT_EQ(console.ColorAt(row, 49), color);
    redRows += text[0] == 'r';
  }
  EXPECT_EQ(redRows, kLines);
  for (int row = 1; row <= kLines; ++row) {
    ASSERT_EQ(console.RowText(red, row), std::string(50, 'r'));
    ASSERT_EQ(console.RowText(blue, row), std::string(50, 'b'));
  }
  EXPECT_EQ(SetColor("w/n"), "w/n") << "another thread's color does not leak into this one";
}

// Color and output window set by the starting thread are not inherited: the text appears in w/n in
// the application window.
TEST(Threads, NewThreadStartsWithTheDefaultColorAndTheApplicationWindow) {
  lwHeadlessConsole& console = UseHeadlessConsole(5, 40);
  lwConsoleWindow other(nullptr, nullptr, lwPoint{}, 3, 10, "other");
  SetColor("g/b");
  SetOutputWindow(&other);
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  lwThread thread;
  ASSERT_TRUE(thread.start(
      [&](std::string text) {
        SetPos(2, 0);
        Out(text);
        // The flag is set under the mutex after the output, so the waiting test sees the written
        // cells and cannot miss the signal.
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
      },
      std::string("from thread")));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }));
  EXPECT_EQ(console.RowText(2), "from thread");
  EXPECT_EQ(console.ColorAt(2, 0), "w/n");
  SetOutputWindow(nullptr);
}

// Scripted text is decoded to code points, so two UTF-8 bytes become the one key 0xE9, and the
// line feed becomes ENTER.
TEST(Keys, ScriptedKeysThenEscapeOnceTheScriptIsEmpty) {
  lwHeadlessConsole& console = UseHeadlessConsole(5, 40);
  console.AddKeys({lwKey::Up, 0, 'a'});
  console.AddText("\xC3\xA9\n");
  EXPECT_EQ(WaitKey(), lwKey::Up);
  EXPECT_EQ(WaitKey(), 'a') << "a scripted 0 is only a time-out for PollKey";
  EXPECT_EQ(PollKey(0.01), 0xE9);
  EXPECT_EQ(WaitPrompt("press a key"), lwKey::Enter);
  EXPECT_EQ(console.RowText(1), "press a key");
  EXPECT_EQ(WaitKey(), lwKey::Esc);
  EXPECT_EQ(PollKey(5), lwKey::Esc);
  console.AddKeys({0});
  EXPECT_EQ(PollKey(5), 0);
}

// By default only the file name is returned; true asks for the full path.
TEST(AppName, NamesTheTestProgram) {
  EXPECT_EQ(AppName(), "lwconsole_tests");
  EXPECT_EQ(AppName(true).substr(0, 1), "/");
  EXPECT_NE(AppName(true).find("/lwconsole_tests"), std::string::npos);
}

}  // namespace
