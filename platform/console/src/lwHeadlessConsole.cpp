#include <algorithm>
#include <mutex>

#include "lwConsoleModel.h"
#include "lwConsoleTesting.h"
#include "lwHeadlessBackend.h"
#include "lwUtf8.h"

namespace {

const lwCellGrid& GridOf(const lwConsoleWindow& window) { return window.impl().model->grid; }

std::string RowOf(const lwCellGrid& grid, int row) {
  if (row < 0 || row >= grid.Rows()) return {};
  std::u32string text;
  for (int column = 0; column < grid.Columns(); ++column) text += grid.At(row, column).character;
  text.erase(text.find_last_not_of(U' ') + 1);
  return lwUtf8::Encode(text);
}

std::string ColourOf(const lwCellGrid& grid, int row, int column) {
  if (!grid.Inside(row, column)) return {};
  return grid.At(row, column).colour.Text();
}

}  // namespace

lwHeadlessConsole::lwHeadlessConsole() : impl_(std::make_unique<Impl>()) {}
lwHeadlessConsole::~lwHeadlessConsole() = default;

void lwHeadlessConsole::AddKeys(std::initializer_list<int> keys) { AddKeys(std::vector<int>(keys)); }

void lwHeadlessConsole::AddKeys(const std::vector<int>& keys) {
  std::lock_guard lock(impl_->mutex);
  impl_->keys.insert(impl_->keys.end(), keys.begin(), keys.end());
}

void lwHeadlessConsole::AddText(std::string_view text) {
  std::vector<int> keys;
  for (std::size_t position = 0; position < text.size();) {
    const char32_t code = lwUtf8::Next(text, position);
    keys.push_back(code == U'\n' || code == U'\r' ? 13 : static_cast<int>(code));
  }
  AddKeys(keys);
}

void lwHeadlessConsole::SetViewerHook(std::function<void()> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hook = std::move(hook);
}

std::string lwHeadlessConsole::RowText(int row) const { return RowText(AppWindow(), row); }

std::string lwHeadlessConsole::RowText(const lwConsoleWindow& window, int row) const {
  std::lock_guard lock(lwConsoleModel::Get().mutex);
  return RowOf(GridOf(window), row);
}

std::string lwHeadlessConsole::ColourAt(int row, int col) const { return ColourAt(AppWindow(), row, col); }

std::string lwHeadlessConsole::ColourAt(const lwConsoleWindow& window, int row, int col) const {
  std::lock_guard lock(lwConsoleModel::Get().mutex);
  return ColourOf(GridOf(window), row, col);
}

const std::vector<std::string>& lwHeadlessConsole::Titles() const { return impl_->titles; }
const std::vector<std::string>& lwHeadlessConsole::Boxes() const { return impl_->boxes; }
const std::vector<lwViewerCall>& lwHeadlessConsole::ViewerCalls() const { return impl_->viewerCalls; }

lwHeadlessConsole& UseHeadlessConsole(int rows, int columns) {
  lwHeadlessConsole& console = lwHeadlessBackend::Console();
  lwConsoleModel& model = lwConsoleModel::Get();
  {
    std::lock_guard lock(console.impl().mutex);
    console.impl().keys.clear();
    console.impl().hook = nullptr;
  }
  std::lock_guard lock(model.mutex);
  console.impl().titles.clear();
  console.impl().boxes.clear();
  console.impl().viewerCalls.clear();
  model.app->grid.Resize(rows, columns);
  model.app->grid.Clear(lwCellColor{});
  model.app->title.clear();
  model.box.reset();
  model.viewerCursor.reset();
  // Second windows left over from an earlier test stay alive with their owners but are hidden.
  for (const auto& window : model.stack) {
    if (!window->application) window->shown = false;
  }
  model.stack = {model.app};
  model.cursorWindow = model.app;
  if (!dynamic_cast<lwHeadlessBackend*>(model.BackendLocked().get())) {
    model.SetBackendLocked(std::make_shared<lwHeadlessBackend>());
  }
  ThreadColour() = lwCellColor{};
  ThreadWindow() = nullptr;
  return console;
}
