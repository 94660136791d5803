// The test API of the headless console: scripting keys and reading back what was shown.
#include <algorithm>
#include <mutex>

#include "lwConsoleModel.h"
#include "lwConsoleTesting.h"
#include "lwHeadlessBackend.h"
#include "lwHeadlessRecord.h"
#include "lwKey.h"
#include "lwUtf8.h"
#include "lwWindowAccess.h"

namespace {

const lwCellGrid& GridOf(const lwConsoleWindow& window) { return lwWindowAccess::Model(window)->grid; }

std::string RowOf(const lwCellGrid& grid, int row) {
  if (row < 0 || row >= grid.Rows()) return {};
  std::u32string text;
  for (int column = 0; column < grid.Columns(); ++column) text += grid.At(row, column).Text();
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase empties the
  // whole text.
  text.erase(text.find_last_not_of(U' ') + 1);
  return lwUtf8::Encode(text);
}

// One entry for each column, so an index in the result is a column number. Blanks are dropped at
// the end only; a blank between two characters keeps its place.
std::vector<std::string> CellsOf(const lwCellGrid& grid, int row) {
  std::vector<std::string> cells;
  if (row < 0 || row >= grid.Rows()) return cells;
  for (int column = 0; column < grid.Columns(); ++column) cells.push_back(lwUtf8::Encode(grid.At(row, column).Text()));
  while (!cells.empty() && cells.back() == " ") cells.pop_back();
  return cells;
}

std::string ColorOf(const lwCellGrid& grid, int row, int column) {
  if (!grid.Inside(row, column)) return {};
  return grid.At(row, column).color.Text();
}

}  // namespace

void lwHeadlessConsole::AddKeys(std::initializer_list<int> keys) { AddKeys(std::vector<int>(keys)); }

// New keys go behind those not yet read, so several calls build up one script.
void lwHeadlessConsole::AddKeys(const std::vector<int>& keys) {
  lwHeadlessRecord& record = lwHeadlessRecord::Get();
  std::lock_guard lock(record.mutex);
  record.keys.insert(record.keys.end(), keys.begin(), keys.end());
}

// Makes one key of each decoded character. CR and LF each count as ENTER, so "a\r\nb" scripts four
// keys: a, ENTER, ENTER, b.
void lwHeadlessConsole::AddText(std::string_view text) {
  std::vector<int> keys;
  for (std::size_t position = 0; position < text.size();) {
    const char32_t code = lwUtf8::Next(text, position);
    keys.push_back(code == U'\n' || code == U'\r' ? lwKey::Enter : static_cast<int>(code));
  }
  AddKeys(keys);
}

// The headless back end runs this hook for message boxes as well as for the viewer. It copies the
// hook out under the lock and calls it afterwards, so a hook may itself add keys or read rows.
void lwHeadlessConsole::SetViewerHook(std::function<void()> hook) {
  lwHeadlessRecord& record = lwHeadlessRecord::Get();
  std::lock_guard lock(record.mutex);
  record.hook = std::move(hook);
}

std::string lwHeadlessConsole::RowText(int row) const { return RowText(AppWindow(), row); }

// Locks here and not in the overload for the application window, which only forwards; locking in
// both would deadlock.
std::string lwHeadlessConsole::RowText(const lwConsoleWindow& window, int row) const {
  std::lock_guard lock(lwConsoleModel::Get().mutex);
  return RowOf(GridOf(window), row);
}

std::vector<std::string> lwHeadlessConsole::RowCells(int row) const { return RowCells(AppWindow(), row); }

std::vector<std::string> lwHeadlessConsole::RowCells(const lwConsoleWindow& window, int row) const {
  std::lock_guard lock(lwConsoleModel::Get().mutex);
  return CellsOf(GridOf(window), row);
}

std::string lwHeadlessConsole::ColorAt(int row, int col) const { return ColorAt(AppWindow(), row, col); }

std::string lwHeadlessConsole::ColorAt(const lwConsoleWindow& window, int row, int col) const {
  std::lock_guard lock(lwConsoleModel::Get().mutex);
  return ColorOf(GridOf(window), row, col);
}

// These three hand out references to the live record without a lock. Read them once the program's
// threads have stopped writing, and copy what must survive the next UseHeadlessConsole, which
// clears the lists.
const std::vector<std::string>& lwHeadlessConsole::Titles() const { return lwHeadlessRecord::Get().titles; }
const std::vector<std::string>& lwHeadlessConsole::Boxes() const { return lwHeadlessRecord::Get().boxes; }
const std::vector<lwViewerCall>& lwHeadlessConsole::ViewerCalls() const { return lwHeadlessRecord::Get().viewerCalls; }

// Brings the shared state back to a fresh console before a test. The returned object holds no
// state of its own to reset: the state lives in the record and the model.
lwHeadlessConsole& UseHeadlessConsole(int rows, int columns) {
  static lwHeadlessConsole* console = new lwHeadlessConsole();
  lwHeadlessRecord& record = lwHeadlessRecord::Get();
  lwConsoleModel& model = lwConsoleModel::Get();
  {
    // This lock is released before the console lock is taken, so the two are not nested here and
    // no lock order arises between them.
    std::lock_guard lock(record.mutex);
    record.keys.clear();
    record.hook = nullptr;
  }
  std::lock_guard lock(model.mutex);
  // The three lists are guarded by the console lock, not by the record's own mutex, so they are
  // cleared only now.
  record.titles.clear();
  record.boxes.clear();
  record.viewerCalls.clear();
  model.app->grid.Resize(rows, columns);
  model.app->grid.Clear(lwCellColor{});
  model.app->title.clear();
  model.box.reset();
  model.viewerCursor.reset();
  // Second windows left over from an earlier test stay alive with their owners but are hidden.
  for (const auto& window : model.stack) {
    // Clearing the flag also lets create() show such a window again; it refuses one that is still
    // marked as shown.
    if (!window->application) window->shown = false;
  }
  model.stack = {model.app};
  model.cursorWindow = model.app;
  // A headless back end already in place is kept. The Locked forms are needed because the console
  // lock is held here.
  if (!dynamic_cast<lwHeadlessBackend*>(model.BackendLocked().get())) {
    model.SetBackendLocked(std::make_shared<lwHeadlessBackend>());
  }
  // Color and window are thread-local, so this resets them for the calling thread only.
  ThreadColor() = lwCellColor{};
  ThreadWindow() = nullptr;
  return *console;
}
