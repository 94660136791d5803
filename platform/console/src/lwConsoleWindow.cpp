// Console windows: the application window and second windows, shown, moved and titled on the
// model.
#include "lwConsoleWindow.h"

#include <algorithm>
#include <mutex>

#include "lwConsoleModel.h"

namespace {

// The terminal's title is the application window's; a second window shows its title on its
// frame only.
void SetTitleLocked(lwConsoleModel& model, lwWindowModel& window, std::string_view title) {
  window.title = std::string(title);
  if (window.application) {
    model.terminalTitle = window.title;
    ++model.titleGeneration;
  }
  model.BackendLocked()->TitleSet(window, title);
  model.Changed();
}

}  // namespace

lwConsoleWindow::lwConsoleWindow(AppTag) : model_(lwConsoleModel::Get().app) {}

lwConsoleWindow::lwConsoleWindow(lwConsoleWindow* /*parent*/, lwConsoleWindow* /*owner*/, lwPoint position,
                                 int rows, int columns, std::string_view title)
    : model_(std::make_shared<lwWindowModel>(rows, columns, false)) {
  model_->position = position;
  model_->title = std::string(title);
}

lwConsoleWindow::~lwConsoleWindow() {
  lwConsoleModel& model = lwConsoleModel::Get();
  if (ThreadWindow() == this) ThreadWindow() = nullptr;
  std::lock_guard lock(model.mutex);
  auto& stack = model.stack;
  stack.erase(std::remove(stack.begin(), stack.end(), model_), stack.end());
  if (model.cursorWindow == model_) model.cursorWindow = model.app;
  model.Changed();
}

bool lwConsoleWindow::create() {
  lwConsoleModel& model = lwConsoleModel::Get();
  std::lock_guard lock(model.mutex);
  lwWindowModel& window = *model_;
  if (window.application || window.shown) return false;
  window.shown = true;
  auto& stack = model.stack;
  // A new window is shown on top, where it can be seen even when it overlaps the others; without
  // focus the cursor and the keys stay with the window that had them.
  stack.push_back(model_);
  if (autoFocus) model.cursorWindow = model_;
  if (!window.title.empty()) SetTitleLocked(model, window, window.title);
  model.Changed();
  return true;
}

bool lwConsoleWindow::SetTitle(std::string_view title) {
  lwConsoleModel& model = lwConsoleModel::Get();
  std::lock_guard lock(model.mutex);
  SetTitleLocked(model, *model_, title);
  return true;
}

bool lwConsoleWindow::Configure(lwConsoleWindow* /*parent*/, lwConsoleWindow* /*owner*/, lwPoint position, int rows,
                                int columns, std::string_view title) {
  lwConsoleModel& model = lwConsoleModel::Get();
  std::lock_guard lock(model.mutex);
  lwWindowModel& window = *model_;
  window.position = position;
  window.grid.Resize(rows, columns);
  SetTitleLocked(model, window, title);
  return true;
}

lwConsoleWindow& AppWindow() {
  static lwConsoleWindow* app = new lwConsoleWindow(lwConsoleWindow::AppTag{});
  return *app;
}

lwConsoleWindow* SetOutputWindow(lwConsoleWindow* window) {
  lwConsoleWindow* previous = ThreadWindow();
  ThreadWindow() = window == &AppWindow() ? nullptr : window;
  return previous == nullptr ? &AppWindow() : previous;
}
