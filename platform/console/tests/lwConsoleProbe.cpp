// A small console program for the piped and terminal tests. Its first argument picks a script.
#include <csignal>
#include <string>
#include <vector>

#include "lwConsole.h"

namespace {

std::string Numbered(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

void Piped() {
  Out("head");
  LineOut("a", 5, 3.14159, true, std::nullopt);
  // None of these show when piped.
  SetColor("r+/n");
  AppWindow().SetTitle("not shown");
  SetPos(3, 3);
  ShowCursor(false);
  Clear();
  LineOut("red");
  Out("bad\xFF!");
  lwConsoleWindow second(nullptr, nullptr, lwPoint{0, 0}, 5, 20, "Second");
  second.create();
  SetOutputWindow(&second);
  LineOut("to second");
  Out(" more");
  SetOutputWindow(nullptr);
  MsgBox("box line\nsecond line");
  TextView("view\ntext", Row() + 1, 0, MaxRow(), MaxCol());
  TextView("ends with a line feed\n", 0, 0, 1, 1);
  LineOut("end");
}

void Keys() {
  LineOut("poll", PollKey(0.05));
  for (int i = 0; i < 12; ++i) LineOut(WaitKey());
  LineOut("after end", PollKey(30));
}

// MAIN returns while another thread still writes: the process must still end, with status 0.
void BusyThread() {
  lwThread writer;
  writer.start([](int) {
    for (;;) LineOut("busy");
  }, 0);
  Sleep(5);
  LineOut("main done");
}

void Terminal() {
  AppWindow().SetTitle("Probe title");
  Out("plain row 0");
  SetColor("r+/n");
  LineOut("bright red row 1");
  SetColor("w/b");
  LineOut("white on blue row 2");
  SetColor("w/n");
  lwConsoleWindow second(nullptr, nullptr, lwPoint{320, 304}, 4, 30, "Second window");
  second.create();
  SetOutputWindow(&second);
  Out("inside second \xC3\xA9\xE2\x82\xAC");
  SetOutputWindow(nullptr);
  LineOut("waiting for a key");
  const int key = WaitKey();
  LineOut("key", key);
  MsgBox("Box line one\nBox line two");
  LineOut("box closed");
  SetColor("w/b");
  const std::string result = TextView(Numbered(100), 8, 0, MaxRow(), MaxCol());
  SetColor("w/n");
  SetPos(6, 0);
  Out("viewer returned " + std::to_string(result.size()) + " bytes, " + result.substr(0, result.find('\n')));
  WaitKey();
}

// Text with escape sequences that would retitle the terminal and paint it red, through every
// way the console writes.
void Escapes() {
  const std::string hostile = "\x1b]0;HACKED\x07\x1b[41mred\x1b[0m\xC2\x9B" "41m|";
  LineOut("line", hostile);
  Out(" out " + hostile);
  MsgBox("box " + hostile);
  TextView("viewer " + hostile + "\nsecond", Row() + 1, 0, MaxRow(), MaxCol());
  LineOut("escapes done");
  WaitKey();
}

// Wide and combining characters in a second window, its title and a message box.
void Wide() {
  lwConsoleWindow second(nullptr, nullptr, lwPoint{320, 304}, 4, 30, "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE7\xAA\x93");
  second.create();
  SetOutputWindow(&second);
  Out("\xE4\xB8\xAD\xE6\x96\x87 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 e\xCC\x81");
  SetOutputWindow(nullptr);
  LineOut("wide ready");
  MsgBox("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\xA1\xE3\x83\x83\xE3\x82\xBB\xE3\x83\xBC"
         "\xE3\x82\xB8\xE3\x81\xA7\xE3\x81\x99\nok");
  LineOut("box closed");
  WaitKey();
}

void Crash() {
  Out("about to crash");
  WaitKey();
  std::raise(SIGSEGV);
}

void Run(const lwArgs& args) {
  Out("before child");
  std::vector<std::string> command;
  for (std::size_t i = 1; i < args.size(); ++i) command.push_back(*args[i]);
  const int status = RunInTerminal(command);
  LineOut("child status", status);
  WaitKey();
}

}  // namespace

void MAIN(const lwArgs& args) {
  const std::string script = args[0].value_or("");
  if (script == "piped") Piped();
  if (script == "keys") Keys();
  if (script == "busy") BusyThread();
  if (script == "terminal") Terminal();
  if (script == "crash") Crash();
  if (script == "escapes") Escapes();
  if (script == "wide") Wide();
  if (script == "run") Run(args);
}
