// The message box on the headless console: the record of its texts and the keys that close it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwConsoleTesting.h"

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

}  // namespace
