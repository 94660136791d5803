// The demo launcher: a menu of the demo programs, each started against the sandbox.
//
// usage: lwlauncher MENU_FILE   (lwlauncher --help or -h: the usage)
// The menu file holds one entry per line: a label, then the program and its arguments, all
// separated by tab characters. Lines starting with '#' are comments; a line starting with '!'
// is a note shown above the menu (the rest of the line), such as the shop's address.
#include "lwConsole.h"

#include <fstream>
#include <optional>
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

// Nothing when the file cannot be read.
std::optional<Menu> LoadMenu(const std::string& path) {
  Menu menu;
  std::ifstream file(path);
  if (!file) return std::nullopt;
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
  LineOut("Up/Down to choose and ENTER to run, or the number to run it at once; ESC to leave");
  LineOut();
  if (entries.empty()) LineOut("  (no demo programs yet)");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SetColor(i == selected ? "n/w" : "w/n");
    LineOut(" " + std::to_string(i + 1) + ". " + entries[i].label + " ");
  }
  SetColor("w/n");
}

void ShowUsage() {
  LineOut("USAGE: lwlauncher MENU_FILE");
  LineOut();
  LineOut("  MENU_FILE - one demo a line: its label, the program and its arguments, separated by");
  LineOut("              tabs; '#' starts a comment line, '!' a note shown above the menu");
  LineOut();
  LineOut("./dev demo writes sandbox/run/launcher.menu and starts the launcher with it.");
  WaitKey();
}

}  // namespace

void MAIN(const lwArgs& args) {
  if (!args[0] || args[0] == "--help" || args[0] == "-h") {
    ShowUsage();
    return;
  }
  const std::optional<Menu> loaded = LoadMenu(*args[0]);
  if (!loaded) {
    LineOut("lwlauncher: cannot read the menu file " + *args[0]);
    ShowUsage();
    return;
  }
  const Menu& menu = *loaded;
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
