// The console's shared state: the windows, the message box and viewer being shown, and the
// back end. One mutex guards it all; every output call takes it once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lwCell.h"
#include "lwCellColor.h"
#include "lwConsoleBackend.h"
#include "lwWindowModel.h"

class lwConsoleWindow;

struct lwMessageBoxModel {
  std::vector<std::vector<lwCell>> lines;  // each at most the box's width in cells
  std::string title;
};

struct lwViewerCursor {
  std::shared_ptr<lwWindowModel> window;
  int row = 0;
  int column = 0;
};

class lwConsoleModel {
 public:
  static constexpr int kDefaultRows = 25;
  static constexpr int kDefaultColumns = 80;

  static lwConsoleModel& Get();

  // Set first: character widths come from a UTF-8 locale, set before any window exists.
  const bool locale;
  std::mutex mutex;
  std::shared_ptr<lwWindowModel> app;
  // The shown windows from the bottom of the stacking to its top; the application window first.
  std::vector<std::shared_ptr<lwWindowModel>> stack;
  std::optional<lwMessageBoxModel> box;
  std::optional<lwViewerCursor> viewerCursor;
  // The window last written to: the terminal shows its cursor.
  std::shared_ptr<lwWindowModel> cursorWindow;
  bool cursorVisible = true;
  // The application window's title, for the terminal's title.
  std::string terminalTitle;
  std::uint64_t titleGeneration = 0;
  // Bumped on every change the screen should show.
  std::uint64_t generation = 0;

  // Call with the lock held after changing what the screen shows.
  void Changed();
  // The back end, kept alive while a caller uses it without the lock.
  std::shared_ptr<lwConsoleBackend> Backend();
  void SetBackend(std::shared_ptr<lwConsoleBackend> backend);
  std::shared_ptr<lwConsoleBackend> BackendLocked() const { return backend_; }
  void SetBackendLocked(std::shared_ptr<lwConsoleBackend> backend) { backend_ = std::move(backend); }

 private:
  lwConsoleModel();
  std::shared_ptr<lwConsoleBackend> backend_;
};

// This thread's output color and window (nullptr: the application window).
lwCellColor& ThreadColor();
lwConsoleWindow*& ThreadWindow();
// The model of this thread's output window.
std::shared_ptr<lwWindowModel> ThreadWindowModel();
