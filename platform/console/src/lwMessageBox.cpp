#include "lwMessageBox.h"

#include <algorithm>
#include <mutex>

#include "lwConsoleCalls.h"
#include "lwConsoleModel.h"
#include "lwKey.h"
#include "lwUtf8.h"

std::vector<std::u32string> lwMessageBox::Lines(std::string_view text, int maxWidth) {
  const auto width = static_cast<std::size_t>(std::max(maxWidth, 1));
  std::vector<std::u32string> lines(1);
  for (char32_t character : lwUtf8::Decode(text)) {
    if (character == U'\n') {
      lines.emplace_back();
      continue;
    }
    if (character == U'\r') continue;
    if (lines.back().size() == width) lines.emplace_back();
    lines.back() += character == U'\t' ? U' ' : character;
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
