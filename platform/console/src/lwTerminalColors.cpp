// Color pairs for the terminal: the eight console colors and their bright forms mapped onto
// what the terminal offers (16 colors, 8 colors and bold, or none).
#include "lwTerminalColors.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <algorithm>

namespace {

static_assert(sizeof(attr_t) <= sizeof(std::uint32_t), "curses attributes fit the style");

// curses color numbers for n b g bg r rb gr w.
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
constexpr std::uint8_t kBright = 8;
constexpr std::uint8_t kBaseColors = 7;  // mask of the color without its bright form
// Pairs 1..256 cover every foreground and background of 16 colors; pair 0 is curses' default.
constexpr int kPairsUsed = 257;

}  // namespace

void lwTerminalColors::Start() {
  if (!has_colors()) return;
  start_color();
  rich_ = COLORS >= 16 && COLOR_PAIRS >= kPairsUsed;
  pairReady_.assign(static_cast<std::size_t>(std::min(COLOR_PAIRS, kPairsUsed)), false);
}

lwCursesStyle lwTerminalColors::For(lwCellColor color) {
  if (pairReady_.empty()) {
    attr_t attributes = (color.foreground & kBright) ? A_BOLD : A_NORMAL;
    if ((color.background & kBaseColors) != 0) attributes |= A_REVERSE;
    return {0, static_cast<std::uint32_t>(attributes)};
  }
  short pair = 0;
  attr_t attributes = A_NORMAL;
  short foreground = kCursesColor[color.foreground & kBaseColors];
  short background = kCursesColor[color.background & kBaseColors];
  if (rich_) {
    pair = static_cast<short>(1 + color.foreground + 16 * color.background);
    if (color.foreground & kBright) foreground = static_cast<short>(foreground + kBright);
    if (color.background & kBright) background = static_cast<short>(background + kBright);
  } else {
    pair = static_cast<short>(1 + (color.foreground & kBaseColors) + 8 * (color.background & kBaseColors));
    if (color.foreground & kBright) attributes |= A_BOLD;
  }
  if (pair >= static_cast<short>(pairReady_.size())) return {0, static_cast<std::uint32_t>(attributes)};
  if (!pairReady_[pair]) {
    init_pair(pair, foreground, background);
    pairReady_[pair] = true;
  }
  return {pair, static_cast<std::uint32_t>(attributes)};
}
