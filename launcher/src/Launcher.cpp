// The demo launcher: a menu of the demo programs, each started against the sandbox.
//
// usage: lwlauncher <menu file>
// The menu file holds one entry per line: a label, then the program and its arguments, all
// separated by tab characters. Lines starting with '#' are comments.
#include "lwConsole.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct MenuEntry {
  std::string label;
  std::vector<std::string> command;
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) {
    if (!field.empty()) fields.push_back(field);
  }
  return fields;
}

std::vector<MenuEntry> LoadMenu(const std::string& path) {
  std::vector<MenuEntry> entries;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields = SplitTabs(line);
    if (fields.size() < 2) continue;
    entries.push_back({fields.front(), {fields.begin() + 1, fields.end()}});
  }
  return entries;
}

void DrawMenu(const std::vector<MenuEntry>& entries, std::size_t selected) {
  SetColor("w/n");
  Clear();
  SetColor("gr+/n");
  Out("Loomwire demos");
  SetColor("w/n");
  LineOut("Up/Down or a number to choose, ENTER to run, ESC to leave");
  LineOut();
  if (entries.empty()) LineOut("  (no demo programs yet)");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SetColor(i == selected ? "n/w" : "w/n");
    LineOut(" " + std::to_string(i + 1) + ". " + entries[i].label + " ");
  }
  SetColor("w/n");
}

}  // namespace

void MAIN(const lwArgs& args) {
  const std::vector<MenuEntry> entries = LoadMenu(args[0].value_or(""));
  AppWindow().SetTitle("Loomwire demos");
  std::size_t selected = 0;
  for (;;) {
    DrawMenu(entries, selected);
    const int key = WaitKey();
    if (key == 27) return;
    if (entries.empty()) continue;
    const int number = key - '0';
    if (key == lwKey::Up && selected > 0) --selected;
    if (key == lwKey::Down && selected + 1 < entries.size()) ++selected;
    const bool numberChosen = number >= 1 && number <= static_cast<int>(entries.size()) && number <= 9;
    if (numberChosen) selected = static_cast<std::size_t>(number - 1);
    if (key == 13 || numberChosen) RunInTerminal(entries[selected].command);
  }
}
