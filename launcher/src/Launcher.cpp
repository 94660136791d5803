// The demo launcher: a menu of the demo programs, each started against the sandbox.
//
// usage: lwlauncher <menu file>
// The menu file holds one entry per line: a label, then the program and its arguments, all
// separated by tab characters. Lines starting with '#' are comments; a line starting with '!'
// is a note shown above the menu (the rest of the line), such as the shop's address.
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

struct Menu {
  std::vector<std::string> notes;
  std::vector<MenuEntry> entries;
};

Menu LoadMenu(const std::string& path) {
  Menu menu;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '!') {
      menu.notes.push_back(line.substr(1));
      continue;
    }
    std::vector<std::string> fields = SplitTabs(line);
    if (fields.size() < 2) continue;
    menu.entries.push_back({fields.front(), {fields.begin() + 1, fields.end()}});
  }
  return menu;
}

void DrawMenu(const Menu& menu, std::size_t selected) {
  const std::vector<MenuEntry>& entries = menu.entries;
  SetColor("w/n");
  Clear();
  SetColor("gr+/n");
  Out("Loomwire demos");
  SetColor("bg+/n");
  for (const std::string& note : menu.notes) LineOut(note);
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
  const Menu menu = LoadMenu(args[0].value_or(""));
  const std::vector<MenuEntry>& entries = menu.entries;
  AppWindow().SetTitle("Loomwire demos");
  std::size_t selected = 0;
  for (;;) {
    DrawMenu(menu, selected);
    const int key = WaitKey();
    if (key == lwKey::Esc) return;
    if (entries.empty()) continue;
    const int number = key - '0';
    if (key == lwKey::Up && selected > 0) --selected;
    if (key == lwKey::Down && selected + 1 < entries.size()) ++selected;
    const bool numberChosen = number >= 1 && number <= static_cast<int>(entries.size()) && number <= 9;
    if (numberChosen) selected = static_cast<std::size_t>(number - 1);
    if (key == lwKey::Enter || numberChosen) RunInTerminal(entries[selected].command);
  }
}
