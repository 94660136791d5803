/*
 * Breaks a message into lines of cells, puts them into the shared model as the box and waits for a
 * closing key from the given back end. The console lock is held while the box is set and again
 * while it is removed, but not in between, so afterShow and other threads can use the console
 * during the wait.
 */
#include "lwMessageBox.h"

#include <algorithm>
#include <mutex>

#include "lwConsoleCalls.h"
#include "lwConsoleModel.h"
#include "lwKey.h"
#include "lwCellText.h"
#include "lwUtf8.h"

std::vector<std::vector<lwCell>> lwMessageBox::Lines(std::string_view text, int maxWidth) {
  const int width = std::max(maxWidth, 1);
  std::vector<std::vector<lwCell>> lines(1);
  int used = 0;
  for (std::size_t position = 0; position < text.size();) {
    if (text[position] == '\n') {
      lines.emplace_back();
      used = 0;
      ++position;
      continue;
    }
    if (text[position] == '\r') {
      ++position;
      continue;
    }
    lwCell cell = lwCellText::NextCell(text, position);
    // A wide character cannot show in a box one column wide.
    if (cell.width > width) cell = lwCell{lwUtf8::kReplacement, {}, {}, 1};
    // With a width of 4, a wide character after "abc" would need 3 + 2 cells, so it starts the
    // next line and the fourth column stays unused.
    if (used + cell.width > width) {
      lines.emplace_back();
      used = 0;
    }
    lines.back().push_back(cell);
    if (cell.width == 2) lines.back().push_back(lwCell::Continuation({}));
    used += cell.width;
  }
  return lines;
}

bool lwMessageBox::Closes(int key) { return key == lwKey::Enter || key == lwKey::Esc || key == lwKey::Space; }

void lwMessageBox::Run(std::string_view text, lwConsoleBackend& backend, const std::function<void()>& afterShow) {
  lwConsoleModel& model = lwConsoleModel::Get();
  {
    std::lock_guard lock(model.mutex);
    // Keep the frame and the margins on the application window.
    model.box = lwMessageBoxModel{Lines(text, model.app->grid.Columns() - 4), AppName()};
    model.Changed();
  }
  if (afterShow) afterShow();
  while (!Closes(backend.NextKey(std::nullopt))) {
  }
  std::lock_guard lock(model.mutex);
  model.box.reset();
  model.Changed();
}
