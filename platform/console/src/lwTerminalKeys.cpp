// Key decoding for the terminal: curses' wide-character input and its key codes become the
// console's own codes, so no curses number ever reaches a program.
#include "lwTerminalKeys.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <utility>

#include "lwKey.h"

namespace {

// What terminals send for the backspace key: DEL on most, BS (Ctrl+H) on some.
constexpr wint_t kAsciiDelete = 0x7F;
constexpr wint_t kAsciiBackspace = 0x08;

bool IsCapability(const char* sequence) { return sequence != nullptr && sequence != reinterpret_cast<char*>(-1); }

}  // namespace

void lwTerminalKeys::Learn() {
  for (auto [name, code] : {std::pair{"kHOM5", &ctrlHomeCode_}, std::pair{"kEND5", &ctrlEndCode_}}) {
    const char* sequence = tigetstr(name);
    if (IsCapability(sequence)) *code = key_defined(sequence);
  }
}

int lwTerminalKeys::Translate(int result, wint_t code) const {
  if (result == OK) {
    if (code == L'\r' || code == L'\n') return lwKey::Enter;
    if (code == kAsciiDelete || code == kAsciiBackspace) return lwKey::Backspace;
    return static_cast<int>(code);
  }
  const int key = static_cast<int>(code);
  if (key == ctrlHomeCode_) return lwKey::CtrlHome;
  if (key == ctrlEndCode_) return lwKey::CtrlEnd;
  if (key >= KEY_F(1) && key <= KEY_F(12)) return lwKey::F(key - KEY_F0);
  switch (key) {
    case KEY_UP: return lwKey::Up;
    case KEY_DOWN: return lwKey::Down;
    case KEY_LEFT: return lwKey::Left;
    case KEY_RIGHT: return lwKey::Right;
    case KEY_HOME: return lwKey::Home;
    case KEY_END: return lwKey::End;
    case KEY_PPAGE: return lwKey::PgUp;
    case KEY_NPAGE: return lwKey::PgDn;
    case KEY_IC: return lwKey::Ins;
    case KEY_DC: return lwKey::Del;
    case KEY_BACKSPACE: return lwKey::Backspace;
    case KEY_ENTER: return lwKey::Enter;
    default: return lwKey::None;  // keys the console has no code for are dropped
  }
}

std::vector<int> lwTerminalKeys::ReadPending(bool& resized) const {
  std::vector<int> keys;
  wint_t code = 0;
  int result = 0;
  while ((result = wget_wch(stdscr, &code)) != ERR) {
    if (result == KEY_CODE_YES && code == KEY_RESIZE) {
      resized = true;
      continue;
    }
    const int key = Translate(result, code);
    if (key != lwKey::None) keys.push_back(key);
  }
  return keys;
}
