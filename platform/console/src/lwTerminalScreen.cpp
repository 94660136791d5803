// Drawing for the terminal: each window of a shot becomes a curses panel, stacked as the model
// stacks them, with the message box on top; only this file and the drawing thread call curses'
// output functions.
#include "lwTerminalScreen.h"

#include <unistd.h>

// Has to stand before the include: it makes curses declare the wide-character calls used below,
// such as setcchar and mvwadd_wch.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <panel.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "lwCellText.h"
#include "lwFileWrite.h"
#include "lwTerminalColors.h"
#include "lwUtf8.h"

namespace {

const lwCellColor kFrameColor{7, 0};
const lwCellColor kBoxColor{15, 1};
const lwCellColor kButtonColor{0, 7};
const std::string kButton = "[ OK ]";
// Blanks and corners a frame title needs besides its text.
constexpr int kTitleMargin = 4;
// Frame and margin around the message box's lines.
constexpr int kBoxMargin = 2;

// Control characters in a title would let the text change the terminal; they are dropped.
std::string CleanTitle(std::string_view title) {
  std::u32string clean;
  for (char32_t character : lwUtf8::Decode(title)) {
    if (character >= 0x20 && character != lwUtf8::kReplacement) clean += character;
  }
  return lwUtf8::Encode(clean);
}

// A curses window with its panel and the place and size last given to curses, against which Place
// compares. A null window means that nothing has been created yet.
struct PanelWindow {
  WINDOW* window = nullptr;
  PANEL* panel = nullptr;
  int top = -1, left = -1, height = 0, width = 0;
};

void Free(PanelWindow& panel) {
  if (panel.window == nullptr) return;
  // The panel refers to the window, so it goes first. The reset afterwards makes a second Free
  // harmless and lets Place create the pair anew.
  del_panel(panel.panel);
  delwin(panel.window);
  panel = PanelWindow{};
}

}  // namespace

// What lasts from one draw to the next: a panel for each window id, the box's panel, which is
// hidden rather than freed between messages, the color pairs and the last title written.
struct lwTerminalScreen::Panels {
  std::map<std::uint64_t, PanelWindow> windows;
  PanelWindow boxPanel;
  lwTerminalColors colors;
  // Starts at 0, so while a shot's titleGeneration is still 0 the terminal keeps its own title.
  std::uint64_t drawnTitle = 0;

  PanelWindow& Place(PanelWindow& panel, int top, int left, int height, int width);
  // Draws one cell (a wide one takes the next column too).
  void SetCell(WINDOW* window, int row, int column, const lwCell& cell);
  // Draws width cells from column on, blanks in color after the last of them. Half a wide
  // character (cut by either end) shows as a blank.
  void DrawCells(WINDOW* window, int row, int column, int width, const std::vector<lwCell>& cells, lwCellColor color);
  void DrawFrame(WINDOW* window, int width, const std::string& title, lwCellColor color);
  void DrawWindow(const lwWindowShot& shot);
  void DrawBox(const lwMessageBoxModel& message);
  void DropGoneWindows(const lwTerminalShot& shot);
  void PlaceCursor(const lwTerminalShot& shot);
  void WriteTitle(const lwTerminalShot& shot);
};

PanelWindow& lwTerminalScreen::Panels::Place(PanelWindow& panel, int top, int left, int height, int width) {
  // newwin takes a zero height or width as "up to the screen's edge", so an empty window gets one
  // cell instead.
  height = std::max(height, 1);
  width = std::max(width, 1);
  // A new size means a new window and panel, while a new position alone just moves the existing
  // panel and keeps its contents.
  if (panel.window != nullptr && (panel.height != height || panel.width != width)) Free(panel);
  if (panel.window == nullptr) {
    panel.window = newwin(height, width, top, left);
    panel.panel = new_panel(panel.window);
    panel.height = height;
    panel.width = width;
    panel.top = top;
    panel.left = left;
  } else if (panel.top != top || panel.left != left) {
    move_panel(panel.panel, top, left);
    panel.top = top;
    panel.left = left;
  }
  return panel;
}

void lwTerminalScreen::Panels::SetCell(WINDOW* window, int row, int column, const lwCell& cell) {
  // Room for kMaxMarks + 1 characters and the closing zero, which the initializer supplies.
  wchar_t text[lwCell::kMaxMarks + 2] = {};
  std::size_t length = 0;
  for (char32_t character : cell.Text()) text[length++] = static_cast<wchar_t>(character);
  const lwCursesStyle style = colors.For(cell.color);
  cchar_t shown;
  // setcchar refuses text that cannot form a single cell; the replacement character then still
  // fills the column.
  if (setcchar(&shown, text, style.attributes, style.pair, nullptr) == ERR) {
    const wchar_t replacement[2] = {static_cast<wchar_t>(lwUtf8::kReplacement), L'\0'};
    setcchar(&shown, replacement, style.attributes, style.pair, nullptr);
  }
  mvwadd_wch(window, row, column, &shown);
}

void lwTerminalScreen::Panels::DrawCells(WINDOW* window, int row, int column, int width,
                                         const std::vector<lwCell>& cells, lwCellColor color) {
  // With width 3 and the cells wide, continuation, wide: column 0 draws the first character,
  // column 1 is skipped, and column 2 becomes a blank because 2 + 1 reaches the width.
  for (int i = 0; i < width; ++i) {
    const lwCell cell = i < static_cast<int>(cells.size()) ? cells[i] : lwCell::Blank(color);
    if (cell.IsContinuation() && i > 0) continue;  // drawn with the wide character before it
    // Half a wide character (cut by the left or right edge) shows as a blank.
    const bool half = cell.IsContinuation() || (cell.width == 2 && i + 1 >= width);
    SetCell(window, row, column + i, half ? lwCell::Blank(cell.color) : cell);
  }
}

void lwTerminalScreen::Panels::DrawFrame(WINDOW* window, int width, const std::string& title, lwCellColor color) {
  const lwCursesStyle style = colors.For(color);
  wattr_set(window, style.attributes, style.pair, nullptr);
  box(window, 0, 0);
  // Curses merges a window's current attributes into the cells added to it, so the frame's style
  // must not stay set.
  wattr_set(window, A_NORMAL, 0, nullptr);
  // The narrowest frame with a title is 5 wide: one title cell with a blank on each side fills
  // columns 1 to 3 and leaves both corners alone.
  if (title.empty() || width < kTitleMargin + 1) return;
  std::vector<lwCell> shown = lwCellText::Cells(title, color);
  const auto room = static_cast<std::size_t>(width - kTitleMargin);
  if (shown.size() > room) {
    shown.resize(room);
    if (shown.back().width == 2) shown.back() = lwCell::Blank(color);  // its second half is cut off
  }
  shown.insert(shown.begin(), lwCell::Blank(color));
  shown.push_back(lwCell::Blank(color));
  const int start = (width - static_cast<int>(shown.size())) / 2;
  DrawCells(window, 0, start, static_cast<int>(shown.size()), shown, color);
}

void lwTerminalScreen::Panels::DrawWindow(const lwWindowShot& shot) {
  // An id seen for the first time gets an empty entry here, which Place fills.
  PanelWindow& panel = Place(windows[shot.id], shot.top, shot.left, shot.height, shot.width);
  // Only the application window has no frame; the contents of the others start one row down and
  // one column in.
  const int frame = shot.application ? 0 : 1;
  if (frame) DrawFrame(panel.window, shot.width, shot.title, kFrameColor);
  std::vector<lwCell> cells(static_cast<std::size_t>(shot.contentColumns));
  for (int row = 0; row < shot.contentRows; ++row) {
    for (int column = 0; column < shot.contentColumns; ++column) cells[column] = shot.CellAt(row, column);
    DrawCells(panel.window, row + frame, frame, shot.contentColumns, cells, lwCellColor{});
  }
  // Each window is raised as it is drawn, so the order of shot.windows, bottom first, becomes the
  // stacking order on every draw.
  top_panel(panel.panel);
}

void lwTerminalScreen::Panels::DrawBox(const lwMessageBoxModel& message) {
  int widest = std::max(lwCellText::WidthOf(message.title) + kTitleMargin, static_cast<int>(kButton.size()));
  for (const auto& line : message.lines) widest = std::max(widest, static_cast<int>(line.size()));
  // The lines, the button row and the frame with a blank row under the lines.
  const int height = std::min(static_cast<int>(message.lines.size()) + 4, LINES);
  // Lines of 10 and 30 cells under a 5-column title give width 34 and height 6; on an 80 by 24
  // screen the box starts at row 9, column 23. The lines take rows 1 and 2, row 3 stays blank and
  // the button is in row 4.
  const int width = std::min(widest + 2 * kBoxMargin, COLS);
  PanelWindow& panel = Place(boxPanel, std::max((LINES - height) / 2, 0), std::max((COLS - width) / 2, 0), height, width);
  // The panel may still show an earlier message; passing no cells paints each row blank in the
  // box's color.
  for (int row = 0; row < height; ++row) DrawCells(panel.window, row, 0, width, {}, kBoxColor);
  DrawFrame(panel.window, width, message.title, kBoxColor);
  const int lineWidth = std::max(width - 1 - kBoxMargin, 0);
  // Keeps the text off the bottom frame row; when the screen limits the height, the lines beyond
  // it are not shown.
  for (std::size_t line = 0; line < message.lines.size() && static_cast<int>(line) + 1 < height - 1; ++line) {
    std::vector<lwCell> cells = message.lines[line];
    for (lwCell& cell : cells) cell.color = kBoxColor;
    // This can only shorten the line. If the cut splits a wide character, DrawCells shows its
    // first half as a blank.
    cells.resize(std::min(cells.size(), static_cast<std::size_t>(lineWidth)), lwCell::Blank(kBoxColor));
    DrawCells(panel.window, static_cast<int>(line) + 1, kBoxMargin, static_cast<int>(cells.size()), cells, kBoxColor);
  }
  const int buttonRow = height - 2;
  const int buttonStart = std::max((width - static_cast<int>(kButton.size())) / 2, 1);
  const std::vector<lwCell> button = lwCellText::Cells(kButton, kButtonColor);
  // Together with the start of at least 1, this spares both frame columns: a box 5 wide shows 3 of
  // the button's 6 cells, in columns 1 to 3.
  const int buttonWidth = std::min(static_cast<int>(button.size()), std::max(width - 1 - buttonStart, 0));
  DrawCells(panel.window, buttonRow, buttonStart, buttonWidth, button, kButtonColor);
  // DropGoneWindows hides this panel when a message ends, so it has to be shown again. Raising it
  // comes after the windows, which have just raised themselves.
  show_panel(panel.panel);
  top_panel(panel.panel);
}

void lwTerminalScreen::Panels::DropGoneWindows(const lwTerminalShot& shot) {
  for (auto it = windows.begin(); it != windows.end();) {
    const bool kept = std::any_of(shot.windows.begin(), shot.windows.end(),
                                  [&](const lwWindowShot& window) { return window.id == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    // The entry holds plain pointers that erasing would not release, so the curses objects are
    // freed first.
    Free(it->second);
    it = windows.erase(it);
  }
  if (!shot.box && boxPanel.window != nullptr) hide_panel(boxPanel.panel);
}

void lwTerminalScreen::Panels::PlaceCursor(const lwTerminalShot& shot) {
  // While the box is up the cursor is hidden, as it belongs to a window underneath.
  const bool visible = shot.cursorVisible && !shot.box;
  curs_set(visible ? 1 : 0);
  if (!visible) return;
  for (const lwWindowShot& window : shot.windows) {
    if (window.id != shot.cursorWindow) continue;
    const int frame = window.application ? 0 : 1;
    // The cursor counts from the start of the window's contents, not from the part shown: cursor
    // row 30 with first row 10 gives 20, held to 14 when 15 rows are visible. The inner max keeps
    // the clamp's bounds in order for a window without rows.
    const int row = std::clamp(window.cursorRow - window.firstRow, 0, std::max(window.contentRows - 1, 0));
    const int column = std::clamp(window.cursorColumn - window.firstColumn, 0, std::max(window.contentColumns - 1, 0));
    setsyx(window.top + frame + row, window.left + frame + column);
  }
}

void lwTerminalScreen::Panels::WriteTitle(const lwTerminalShot& shot) {
  if (shot.titleGeneration == drawnTitle) return;
  drawnTitle = shot.titleGeneration;
  // OSC 0 sets the terminal's window and icon title.
  lwWriteAll(STDOUT_FILENO, "\033]0;" + CleanTitle(shot.terminalTitle) + "\007");
}

lwTerminalScreen::lwTerminalScreen() : panels_(std::make_unique<Panels>()) {}
lwTerminalScreen::~lwTerminalScreen() = default;

void lwTerminalScreen::Start() {
  panels_->colors.Start();
  lwWriteAll(STDOUT_FILENO, kSaveTitle);
}

void lwTerminalScreen::Draw(const lwTerminalShot& shot, bool everything) {
  // Makes the coming doupdate clear and repaint the whole terminal. Curses otherwise sends only
  // differences from what it believes is shown, which is wrong after a child program has used the
  // screen.
  if (everything) clearok(curscr, TRUE);
  panels_->DropGoneWindows(shot);
  for (const lwWindowShot& window : shot.windows) panels_->DrawWindow(window);
  if (shot.box) panels_->DrawBox(*shot.box);
  // Refreshing the panels moves the virtual cursor, so PlaceCursor has to follow it, and doupdate
  // then sends cells and cursor together. The title bypasses curses and therefore waits until that
  // output is out.
  update_panels();
  panels_->PlaceCursor(shot);
  doupdate();
  panels_->WriteTitle(shot);
}

void lwTerminalScreen::Close() {
  // The backend calls this before endwin, while curses can still release its windows.
  for (auto& [id, panel] : panels_->windows) Free(panel);
  panels_->windows.clear();
  Free(panels_->boxPanel);
  lwWriteAll(STDOUT_FILENO, kRestoreTitle);
}
