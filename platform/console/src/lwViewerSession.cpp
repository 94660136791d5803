/*
 * Runs the text viewer inside a console window until a key leaves it, and returns the edited text.
 * Run clips the requested area to the window, then takes turns between waiting for a key and
 * drawing. Draw copies the visible cells and the cursor into the shared model under its mutex; the
 * wait for a key happens without that lock, so other threads can use the model meanwhile.
 */
#include "lwViewerSession.h"

#include <algorithm>
#include <mutex>

#include "lwConsoleModel.h"
#include "lwTextViewer.h"

namespace {

void Draw(const lwTextViewer& viewer, const lwViewerSession::Area& area, const lwViewerRequest& request) {
  lwConsoleModel& model = lwConsoleModel::Get();
  // Held for the whole redraw, so no one who takes the lock sees half of the rows updated.
  std::lock_guard lock(model.mutex);
  lwCellGrid& grid = request.window->grid;
  // The area's bounds are inclusive. Each cell in it is written, with blanks after a line's end,
  // so nothing of the previous text stays behind.
  for (int row = 0; row <= area.bottom - area.top; ++row) {
    const std::vector<lwCell> cells = viewer.VisibleRow(row);
    for (int column = 0; column <= area.right - area.left; ++column) {
      lwCell cell = column < static_cast<int>(cells.size()) ? cells[column] : lwCell::Blank(request.color);
      cell.color = request.color;
      grid.Put(area.top + row, area.left + column, cell);
    }
  }
  model.viewerCursor = lwViewerCursor{request.window, area.top + viewer.CursorRow(),
                                      area.left + viewer.CursorColumn()};
  model.Changed();
}

// Takes the viewer's cursor off the window however the session ends, an exception included.
struct LeaveOnExit {
  ~LeaveOnExit() {
    lwConsoleModel& model = lwConsoleModel::Get();
    std::lock_guard lock(model.mutex);
    model.viewerCursor.reset();
    model.Changed();
  }
};

}  // namespace

lwViewerSession::Area lwViewerSession::ClipArea(const lwViewerRequest& request, int windowRows, int windowColumns) {
  // The window needs at least one row and one column, or clamp's upper bound would be -1.
  Area area{std::clamp(request.top, 0, windowRows - 1), std::clamp(request.left, 0, windowColumns - 1),
            std::clamp(request.bottom, 0, windowRows - 1), std::clamp(request.right, 0, windowColumns - 1)};
  // An area turned upside down shrinks to one row: top 10 and bottom 5 give row 5 alone.
  if (area.top > area.bottom) area.top = area.bottom;
  if (area.left > area.right) area.left = area.right;
  return area;
}

std::string lwViewerSession::Run(const lwViewerRequest& request, lwConsoleBackend& backend,
                                 const std::function<void()>& afterFirstDraw) {
  Area area{};
  {
    std::lock_guard lock(lwConsoleModel::Get().mutex);
    area = ClipArea(request, request.window->grid.Rows(), request.window->grid.Columns());
  }
  lwTextViewer viewer(request.text);
  viewer.SetArea(area.bottom - area.top + 1, area.right - area.left + 1);
  // Set up before the first Draw, so that an exception there or in the callback also clears the
  // cursor. Its destructor takes the model's mutex, which Run must not hold then.
  const LeaveOnExit leave;
  Draw(viewer, area, request);
  if (afterFirstDraw) afterFirstDraw();
  while (viewer.HandleKey(backend.NextKey(std::nullopt))) Draw(viewer, area, request);
  // The result is built before leave clears the cursor.
  return viewer.Result();
}
