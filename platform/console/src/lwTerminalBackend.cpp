#include "lwTerminalBackend.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <panel.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <deque>
#include <langinfo.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lwConsoleModel.h"
#include "lwKey.h"
#include "lwMessageBox.h"
#include "lwPipedBackend.h"
#include "lwTerminalRestore.h"
#include "lwUtf8.h"

namespace {

// The drawing thread wakes this often even without input, to notice a resize signal that
// reached another thread.
constexpr int kIdleWakeMilliseconds = 100;
// Pixel size of one cell, to turn window positions given in pixels into cells.
constexpr int kCellWidthPixels = 8;
constexpr int kCellHeightPixels = 16;

// curses colour numbers for n b g bg r rb gr w.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

const lwCellColor kFrameColour{7, 0};
const lwCellColor kBoxColour{15, 1};
const lwCellColor kButtonColour{0, 7};

// One window as the drawing thread copied it from the model.
struct WindowShot {
  std::uint64_t id = 0;
  bool application = false;
  int top = 0, left = 0, height = 0, width = 0;  // on the screen, frame included
  int firstRow = 0, firstColumn = 0;             // model cell shown at the content's corner
  int contentRows = 0, contentColumns = 0;
  std::vector<lwCell> cells;                     // contentRows x contentColumns, clipped to the model
  int modelRows = 0, modelColumns = 0;
  std::u32string title;
  int cursorRow = 0, cursorColumn = 0;           // in the model
};

struct Shot {
  std::vector<WindowShot> windows;
  std::optional<lwMessageBoxModel> box;
  bool cursorVisible = true;
  bool viewerCursor = false;
  std::uint64_t cursorWindow = 0;
  int cursorRow = 0, cursorColumn = 0;
  std::uint64_t titleGeneration = 0;
  std::string terminalTitle;
};

// Ctrl+S and Ctrl+Q are keys for the program, not XOFF/XON for the terminal driver. Curses keeps
// the changed modes as its program mode, so they come back after RunInTerminal too.
void AllowFlowControlKeys() {
  termios modes{};
  if (::tcgetattr(STDIN_FILENO, &modes) != 0) return;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  def_prog_mode();
}

int FirstShown(int cursor, int modelSize, int shownSize) {
  if (modelSize <= shownSize) return 0;
  return std::clamp(cursor - shownSize / 2, 0, modelSize - shownSize);
}

// Control characters in a title would let the text change the terminal; they are dropped.
std::string CleanTitle(std::string_view title) {
  std::u32string clean;
  for (char32_t character : lwUtf8::Decode(title)) {
    if (character >= 0x20 && character != lwUtf8::kReplacement) clean += character;
  }
  return lwUtf8::Encode(clean);
}

struct PanelWindow {
  WINDOW* window = nullptr;
  PANEL* panel = nullptr;
  int top = -1, left = -1, height = 0, width = 0;
};

}  // namespace

struct lwTerminalBackend::Impl {
  enum class State { Starting, Failed, Running, SuspendAsked, Suspended, ResumeAsked, StopAsked, Stopped };

  std::thread thread;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::atomic<bool> wakePending{false};

  std::mutex mutex;  // keys and state
  std::condition_variable keysChanged;
  std::condition_variable stateChanged;
  std::deque<int> keys;
  State state = State::Starting;

  // Used on the drawing thread only.
  SCREEN* screen = nullptr;
  std::map<std::uint64_t, PanelWindow> panels;
  PanelWindow boxPanel;
  std::uint64_t drawnGeneration = ~std::uint64_t{0};
  std::uint64_t drawnTitle = 0;
  bool redrawAll = true;
  bool richColours = false;
  std::vector<bool> pairReady;
  int ctrlHomeCode = -1;
  int ctrlEndCode = -1;

  void Wake();
  void SetState(State next);
  bool WaitForState(std::initializer_list<State> wanted);

  void Run();
  bool Open();
  void Close();
  void Loop();
  void ReadKeys();
  int Translate(int result, wint_t code) const;
  void Draw();
  Shot TakeShot();
  void DrawWindow(const WindowShot& shot);
  void DrawBox(const lwMessageBoxModel& message);
  void PlaceCursor(const Shot& shot);
  void DropGoneWindows(const Shot& shot);
  PanelWindow& PanelFor(PanelWindow& panel, int top, int left, int height, int width);
  void SetCell(WINDOW* window, int row, int column, char32_t character, lwCellColor colour);
  std::pair<short, attr_t> PairFor(lwCellColor colour);
  void WriteFrameTitle(WINDOW* window, int width, const std::u32string& title, lwCellColor colour);
};

void lwTerminalBackend::Impl::Wake() {
  if (wakePending.exchange(true)) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1);
}

void lwTerminalBackend::Impl::SetState(State next) {
  {
    std::lock_guard lock(mutex);
    state = next;
  }
  stateChanged.notify_all();
  keysChanged.notify_all();
}

bool lwTerminalBackend::Impl::WaitForState(std::initializer_list<State> wanted) {
  std::unique_lock lock(mutex);
  return stateChanged.wait_for(lock, kHandOverWait, [&] {
    return std::find(wanted.begin(), wanted.end(), state) != wanted.end();
  });
}

// ---- drawing thread ----

void lwTerminalBackend::Impl::Run() {
  if (!Open()) {
    SetState(State::Failed);
    return;
  }
  SetState(State::Running);
  Loop();
  Close();
  SetState(State::Stopped);
}

bool lwTerminalBackend::Impl::Open() {
  lwTerminalRestore::SaveModes();
  screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return false;
  set_term(screen);
  // A terminal that cannot move its cursor (TERM=dumb) cannot show windows: the console is
  // piped there instead.
  const char* moveCursor = tigetstr("cup");
  if (moveCursor == nullptr || moveCursor == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(screen);
    screen = nullptr;
    return false;
  }
  cbreak();
  noecho();
  nonl();
  AllowFlowControlKeys();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMilliseconds);
  if (has_colors()) {
    start_color();
    richColours = COLORS >= 16 && COLOR_PAIRS > 256;
    pairReady.assign(static_cast<std::size_t>(std::min(COLOR_PAIRS, 257)), false);
  }
  for (auto [name, code] : {std::pair{"kHOM5", &ctrlHomeCode}, std::pair{"kEND5", &ctrlEndCode}}) {
    const char* sequence = tigetstr(name);
    if (sequence != nullptr && sequence != reinterpret_cast<char*>(-1)) *code = key_defined(sequence);
  }
  std::string leave;
  for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    const char* sequence = tigetstr(name);
    if (sequence != nullptr && sequence != reinterpret_cast<char*>(-1)) leave += sequence;
  }
  lwTerminalRestore::Arm(leave);
  return true;
}

void lwTerminalBackend::Impl::Close() {
  for (auto& [id, panel] : panels) {
    del_panel(panel.panel);
    delwin(panel.window);
  }
  panels.clear();
  if (!isendwin()) endwin();
  lwTerminalRestore::Disarm();
}

void lwTerminalBackend::Impl::Loop() {
  for (;;) {
    {
      std::unique_lock lock(mutex);
      if (state == State::StopAsked) return;
      if (state == State::SuspendAsked) {
        def_prog_mode();
        endwin();
        state = State::Suspended;
        stateChanged.notify_all();
        stateChanged.wait(lock, [&] { return state == State::ResumeAsked || state == State::StopAsked; });
        if (state == State::StopAsked) return;
        reset_prog_mode();
        clearok(curscr, TRUE);
        redrawAll = true;
        state = State::Running;
        stateChanged.notify_all();
      }
    }
    ReadKeys();
    Draw();
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    ::poll(waits, 2, kIdleWakeMilliseconds);
    if (waits[1].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
  }
}

int lwTerminalBackend::Impl::Translate(int result, wint_t code) const {
  if (result == OK) {
    if (code == '\r' || code == '\n') return lwKey::Enter;
    if (code == 127 || code == 8) return lwKey::Backspace;
    return static_cast<int>(code);
  }
  const int key = static_cast<int>(code);
  if (key == ctrlHomeCode) return lwKey::CtrlHome;
  if (key == ctrlEndCode) return lwKey::CtrlEnd;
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

void lwTerminalBackend::Impl::ReadKeys() {
  wint_t code = 0;
  int result = 0;
  std::vector<int> read;
  while ((result = wget_wch(stdscr, &code)) != ERR) {
    if (result == KEY_CODE_YES && code == KEY_RESIZE) {
      redrawAll = true;
      continue;
    }
    const int key = Translate(result, code);
    if (key != lwKey::None) read.push_back(key);
  }
  if (read.empty()) return;
  {
    std::lock_guard lock(mutex);
    for (int key : read) {
      if (keys.size() < kMaxQueuedKeys) keys.push_back(key);
    }
  }
  keysChanged.notify_all();
}

Shot lwTerminalBackend::Impl::TakeShot() {
  lwConsoleModel& model = lwConsoleModel::Get();
  Shot shot;
  std::lock_guard lock(model.mutex);
  wakePending = false;
  drawnGeneration = model.generation;
  for (const auto& window : model.stack) {
    WindowShot one;
    one.id = window->id;
    one.application = window->application;
    const lwCellGrid& grid = window->grid;
    one.modelRows = grid.Rows();
    one.modelColumns = grid.Columns();
    one.title = lwUtf8::Decode(window->title);
    one.cursorRow = grid.CursorRow();
    one.cursorColumn = grid.CursorColumn();
    if (model.viewerCursor && model.viewerCursor->window == window) {
      one.cursorRow = model.viewerCursor->row;
      one.cursorColumn = model.viewerCursor->column;
    }
    const int frame = one.application ? 0 : 2;
    one.height = std::min(grid.Rows() + frame, LINES);
    one.width = std::min(grid.Columns() + frame, COLS);
    if (!one.application) {
      const int fromBottom = window->position.y / kCellHeightPixels;
      one.top = std::clamp(LINES - fromBottom - one.height, 0, std::max(LINES - one.height, 0));
      one.left = std::clamp(window->position.x / kCellWidthPixels, 0, std::max(COLS - one.width, 0));
    }
    one.contentRows = std::max(one.height - frame, 0);
    one.contentColumns = std::max(one.width - frame, 0);
    one.firstRow = FirstShown(one.cursorRow, grid.Rows(), one.contentRows);
    one.firstColumn = FirstShown(one.cursorColumn, grid.Columns(), one.contentColumns);
    one.cells.reserve(static_cast<std::size_t>(one.contentRows) * one.contentColumns);
    for (int row = 0; row < one.contentRows; ++row) {
      for (int column = 0; column < one.contentColumns; ++column) {
        one.cells.push_back(grid.At(one.firstRow + row, one.firstColumn + column));
      }
    }
    shot.windows.push_back(std::move(one));
  }
  shot.box = model.box;
  shot.cursorVisible = model.cursorVisible;
  shot.viewerCursor = model.viewerCursor.has_value();
  if (model.viewerCursor) {
    shot.cursorWindow = model.viewerCursor->window->id;
  } else if (model.cursorWindow) {
    shot.cursorWindow = model.cursorWindow->id;
  }
  shot.titleGeneration = model.titleGeneration;
  shot.terminalTitle = model.terminalTitle;
  return shot;
}

std::pair<short, attr_t> lwTerminalBackend::Impl::PairFor(lwCellColor colour) {
  if (pairReady.empty()) {
    attr_t attributes = (colour.foreground & 8) ? A_BOLD : A_NORMAL;
    if ((colour.background & 7) != 0) attributes |= A_REVERSE;
    return {0, attributes};
  }
  short pair = 0;
  attr_t attributes = A_NORMAL;
  short foreground = kCursesColour[colour.foreground & 7];
  short background = kCursesColour[colour.background & 7];
  if (richColours) {
    pair = static_cast<short>(1 + colour.foreground + 16 * colour.background);
    if (colour.foreground & 8) foreground = static_cast<short>(foreground + 8);
    if (colour.background & 8) background = static_cast<short>(background + 8);
  } else {
    pair = static_cast<short>(1 + (colour.foreground & 7) + 8 * (colour.background & 7));
    if (colour.foreground & 8) attributes |= A_BOLD;
  }
  if (pair >= static_cast<short>(pairReady.size())) return {0, attributes};
  if (!pairReady[pair]) {
    init_pair(pair, foreground, background);
    pairReady[pair] = true;
  }
  return {pair, attributes};
}

void lwTerminalBackend::Impl::SetCell(WINDOW* window, int row, int column, char32_t character, lwCellColor colour) {
  // A character that does not take exactly one cell would shift the rest of the row.
  if (character != U' ' && ::wcwidth(static_cast<wchar_t>(character)) != 1) character = lwUtf8::kReplacement;
  if (::wcwidth(static_cast<wchar_t>(character)) != 1) character = U'?';
  const auto [pair, attributes] = PairFor(colour);
  const wchar_t text[2] = {static_cast<wchar_t>(character), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attributes, pair, nullptr);
  mvwadd_wch(window, row, column, &cell);
}

PanelWindow& lwTerminalBackend::Impl::PanelFor(PanelWindow& panel, int top, int left, int height, int width) {
  height = std::max(height, 1);
  width = std::max(width, 1);
  if (panel.window != nullptr && (panel.height != height || panel.width != width)) {
    del_panel(panel.panel);
    delwin(panel.window);
    panel.window = nullptr;
  }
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

void lwTerminalBackend::Impl::WriteFrameTitle(WINDOW* window, int width, const std::u32string& title,
                                              lwCellColor colour) {
  if (title.empty() || width < 5) return;
  std::u32string shown = U" " + title.substr(0, static_cast<std::size_t>(width - 4)) + U" ";
  const int start = (width - static_cast<int>(shown.size())) / 2;
  for (std::size_t i = 0; i < shown.size(); ++i) SetCell(window, 0, start + static_cast<int>(i), shown[i], colour);
}

void lwTerminalBackend::Impl::DrawWindow(const WindowShot& shot) {
  PanelWindow& panel = PanelFor(panels[shot.id], shot.top, shot.left, shot.height, shot.width);
  WINDOW* window = panel.window;
  const int frame = shot.application ? 0 : 1;
  if (frame) {
    const auto [pair, attributes] = PairFor(kFrameColour);
    wattr_set(window, attributes, pair, nullptr);
    box(window, 0, 0);
    wattr_set(window, A_NORMAL, 0, nullptr);
    WriteFrameTitle(window, shot.width, shot.title, kFrameColour);
  }
  for (int row = 0; row < shot.contentRows; ++row) {
    for (int column = 0; column < shot.contentColumns; ++column) {
      const bool inModel = shot.firstRow + row < shot.modelRows && shot.firstColumn + column < shot.modelColumns;
      const lwCell cell = inModel ? shot.cells[row * shot.contentColumns + column] : lwCell{};
      SetCell(window, row + frame, column + frame, cell.character, cell.colour);
    }
  }
  top_panel(panel.panel);
}

void lwTerminalBackend::Impl::DrawBox(const lwMessageBoxModel& message) {
  const std::u32string title = lwUtf8::Decode(message.title);
  const std::u32string button = U"[ OK ]";
  int widest = std::max<int>(static_cast<int>(title.size()) + 4, static_cast<int>(button.size()));
  for (const auto& line : message.lines) widest = std::max(widest, static_cast<int>(line.size()));
  const int height = std::min(static_cast<int>(message.lines.size()) + 4, LINES);
  const int width = std::min(widest + 4, COLS);
  PanelWindow& panel = PanelFor(boxPanel, std::max((LINES - height) / 2, 0), std::max((COLS - width) / 2, 0),
                                height, width);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) SetCell(panel.window, row, column, U' ', kBoxColour);
  }
  const auto [pair, attributes] = PairFor(kBoxColour);
  wattr_set(panel.window, attributes, pair, nullptr);
  box(panel.window, 0, 0);
  wattr_set(panel.window, A_NORMAL, 0, nullptr);
  WriteFrameTitle(panel.window, width, title, kBoxColour);
  for (std::size_t line = 0; line < message.lines.size() && static_cast<int>(line) + 1 < height - 1; ++line) {
    const std::u32string& text = message.lines[line];
    for (std::size_t i = 0; i < text.size() && static_cast<int>(i) + 2 < width - 1; ++i) {
      SetCell(panel.window, static_cast<int>(line) + 1, static_cast<int>(i) + 2, text[i], kBoxColour);
    }
  }
  const int buttonRow = height - 2;
  const int buttonStart = std::max((width - static_cast<int>(button.size())) / 2, 1);
  for (std::size_t i = 0; i < button.size() && buttonStart + static_cast<int>(i) < width - 1; ++i) {
    SetCell(panel.window, buttonRow, buttonStart + static_cast<int>(i), button[i], kButtonColour);
  }
  show_panel(panel.panel);
  top_panel(panel.panel);
}

void lwTerminalBackend::Impl::DropGoneWindows(const Shot& shot) {
  for (auto it = panels.begin(); it != panels.end();) {
    const bool kept = std::any_of(shot.windows.begin(), shot.windows.end(),
                                  [&](const WindowShot& window) { return window.id == it->first; });
    if (kept) {
      ++it;
      continue;
    }
    del_panel(it->second.panel);
    delwin(it->second.window);
    it = panels.erase(it);
  }
  if (!shot.box && boxPanel.window != nullptr) hide_panel(boxPanel.panel);
}

void lwTerminalBackend::Impl::PlaceCursor(const Shot& shot) {
  const bool visible = shot.cursorVisible && !shot.box;
  curs_set(visible ? 1 : 0);
  if (!visible) return;
  for (const WindowShot& window : shot.windows) {
    if (window.id != shot.cursorWindow) continue;
    const int frame = window.application ? 0 : 1;
    const int row = std::clamp(window.cursorRow - window.firstRow, 0, std::max(window.contentRows - 1, 0));
    const int column = std::clamp(window.cursorColumn - window.firstColumn, 0, std::max(window.contentColumns - 1, 0));
    setsyx(window.top + frame + row, window.left + frame + column);
  }
}

void lwTerminalBackend::Impl::Draw() {
  {
    lwConsoleModel& model = lwConsoleModel::Get();
    std::lock_guard lock(model.mutex);
    if (!redrawAll && model.generation == drawnGeneration) return;
  }
  if (redrawAll) {
    clearok(curscr, TRUE);
    redrawAll = false;
  }
  const Shot shot = TakeShot();
  DropGoneWindows(shot);
  for (const WindowShot& window : shot.windows) DrawWindow(window);
  if (shot.box) DrawBox(*shot.box);
  update_panels();
  PlaceCursor(shot);
  doupdate();
  if (shot.titleGeneration != drawnTitle) {
    drawnTitle = shot.titleGeneration;
    // OSC 0 sets the terminal's window and icon title.
    lwWriteAll(STDOUT_FILENO, "\033]0;" + CleanTitle(shot.terminalTitle) + "\007");
  }
}

// ---- any thread ----

lwTerminalBackend::lwTerminalBackend() : impl_(std::make_unique<Impl>()) {}

lwTerminalBackend::~lwTerminalBackend() {
  Shutdown();
  if (impl_->wakeRead >= 0) ::close(impl_->wakeRead);
  if (impl_->wakeWrite >= 0) ::close(impl_->wakeWrite);
}

std::shared_ptr<lwTerminalBackend> lwTerminalBackend::Start() {
  // ncursesw draws non-ASCII characters only under a UTF-8 locale.
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  std::shared_ptr<lwTerminalBackend> backend(new lwTerminalBackend());
  Impl& impl = *backend->impl_;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  impl.wakeRead = fds[0];
  impl.wakeWrite = fds[1];
  impl.thread = std::thread([&impl] { impl.Run(); });
  if (!impl.WaitForState({Impl::State::Running, Impl::State::Failed}) || impl.state == Impl::State::Failed) {
    impl.thread.join();
    return nullptr;
  }
  return backend;
}

void lwTerminalBackend::Changed() { impl_->Wake(); }

int lwTerminalBackend::NextKey(Deadline deadline) {
  std::unique_lock lock(impl_->mutex);
  const auto ready = [&] {
    return !impl_->keys.empty() || impl_->state == Impl::State::Stopped || impl_->state == Impl::State::Failed;
  };
  if (deadline) {
    impl_->keysChanged.wait_until(lock, *deadline, ready);
  } else {
    impl_->keysChanged.wait(lock, ready);
  }
  if (impl_->keys.empty()) {
    // Once the terminal is gone no key can come: ESC ends whatever waits.
    return ready() ? lwKey::Esc : lwKey::None;
  }
  const int key = impl_->keys.front();
  impl_->keys.pop_front();
  return key;
}

void lwTerminalBackend::Suspend() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::Running) return;
    impl_->state = Impl::State::SuspendAsked;
  }
  impl_->Wake();
  impl_->WaitForState({Impl::State::Suspended, Impl::State::Stopped});
}

void lwTerminalBackend::Resume() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::Suspended) return;
    impl_->state = Impl::State::ResumeAsked;
    impl_->keys.clear();
  }
  impl_->stateChanged.notify_all();
  impl_->WaitForState({Impl::State::Running, Impl::State::Stopped});
}

void lwTerminalBackend::Shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->thread.joinable()) return;
    if (impl_->state != Impl::State::Stopped) impl_->state = Impl::State::StopAsked;
  }
  impl_->stateChanged.notify_all();
  impl_->Wake();
  if (impl_->WaitForState({Impl::State::Stopped})) {
    impl_->thread.join();
  } else {
    impl_->thread.detach();
    lwTerminalRestore::Now();
  }
}
