// A console window: a grid of cells (character and color) with its own cursor and title.
//
// The application window (AppWindow()) exists from the start. A second window is built with
// the constructor and shown by create(); in a terminal it is an overlapping panel with its title
// on the frame, and when standard output is not a terminal its output goes to standard error.
#pragma once

#include <memory>
#include <string_view>

struct lwWindowModel;  // the console's own record of a window's cells

// liblwconsole.so is built with hidden visibility; what this header declares is its API.
#pragma GCC visibility push(default)

// A position in pixels: x from the left, y upward from the bottom of the screen. The terminal
// scales it to cells (8 x 16 pixels each) and keeps the window on the screen.
struct lwPoint {
  int x = 0;  // pixels from the left
  int y = 0;  // pixels up from the bottom
};

// Threads: every call on a window takes the console lock, so any thread may make it; a window
// must outlive the threads that write to it (it is the output window of a thread until that
// thread sets another).
class lwConsoleWindow {
 public:
  // A window of rows x columns at `position` with `title`, not shown until create().
  lwConsoleWindow(lwConsoleWindow* parent, lwConsoleWindow* owner, lwPoint position, int rows, int columns,
                  std::string_view title);
  ~lwConsoleWindow();
  lwConsoleWindow(const lwConsoleWindow&) = delete;
  lwConsoleWindow& operator=(const lwConsoleWindow&) = delete;

  // Shows the window. Returns false for the application window (always shown).
  bool create();
  // Sets the title shown on the window's frame.
  bool SetTitle(std::string_view title);
  // Moves and resizes the window (keeping what fits) and sets its title. Parent and owner are
  // accepted for the programs' sake; the console keeps one flat stack of windows.
  bool Configure(lwConsoleWindow* parent, lwConsoleWindow* owner, lwPoint position, int rows, int columns,
                 std::string_view title);

  // When false, create() leaves the keyboard focus and the top of the stacking where they are.
  bool autoFocus = true;

 private:
  friend lwConsoleWindow& AppWindow();
  // The console's internals reach the window's cells through it.
  friend class lwWindowAccess;
  struct AppTag {};
  explicit lwConsoleWindow(AppTag);

  std::shared_ptr<lwWindowModel> model_;
};

// The application window, opened at start.
lwConsoleWindow& AppWindow();
// Sets this thread's output window (nullptr: the application window); returns the previous one.
lwConsoleWindow* SetOutputWindow(lwConsoleWindow* window);

#pragma GCC visibility pop
