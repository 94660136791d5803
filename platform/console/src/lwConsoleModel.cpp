/*
 * Holds the one console state the process shares, built on first use, and beside it each thread's
 * own output color and window. The model starts with the application window alone on the stack and
 * a headless back end, so output has somewhere to go before SetBackend installs another.
 */
#include "lwConsoleModel.h"

#include "lwCellText.h"
#include "lwConsoleWindow.h"
#include "lwHeadlessBackend.h"
#include "lwWindowAccess.h"

namespace {
thread_local lwCellColor threadColor;
thread_local lwConsoleWindow* threadWindow = nullptr;
}  // namespace

lwConsoleModel::lwConsoleModel()
    : locale((lwCellText::UseUtf8Locale(), true)),
      app(std::make_shared<lwWindowModel>(kDefaultRows, kDefaultColumns, true)),
      stack{app},
      cursorWindow(app),
      backend_(std::make_shared<lwHeadlessBackend>()) {}

lwConsoleModel& lwConsoleModel::Get() {
  // Never destroyed: threads that outlive MAIN may still write while the process ends.
  static lwConsoleModel* model = new lwConsoleModel();
  return *model;
}

void lwConsoleModel::Changed() {
  ++generation;
  backend_->Changed();
}

std::shared_ptr<lwConsoleBackend> lwConsoleModel::Backend() {
  std::lock_guard lock(mutex);
  return backend_;
}

// Takes the lock itself, so a caller that already holds it must use SetBackendLocked: std::mutex
// is not recursive.
void lwConsoleModel::SetBackend(std::shared_ptr<lwConsoleBackend> backend) {
  std::lock_guard lock(mutex);
  backend_ = std::move(backend);
}

lwCellColor& ThreadColor() { return threadColor; }
lwConsoleWindow*& ThreadWindow() { return threadWindow; }

std::shared_ptr<lwWindowModel> ThreadWindowModel() {
  if (threadWindow == nullptr) return lwConsoleModel::Get().app;
  return lwWindowAccess::Model(*threadWindow);
}
