#include "lwHeadlessBackend.h"

#include <mutex>

#include "lwConsoleModel.h"
#include "lwKey.h"
#include "lwMessageBox.h"
#include "lwViewerSession.h"

lwHeadlessConsole& lwHeadlessBackend::Console() {
  static lwHeadlessConsole* console = new lwHeadlessConsole();
  return *console;
}

void lwHeadlessBackend::TitleSet(const lwWindowModel& /*window*/, std::string_view title) {
  Console().impl().titles.emplace_back(title);
}

int lwHeadlessBackend::NextKey(Deadline deadline) {
  lwHeadlessConsole::Impl& record = Console().impl();
  std::lock_guard lock(record.mutex);
  while (!record.keys.empty()) {
    const int key = record.keys.front();
    record.keys.pop_front();
    if (key != lwKey::None || deadline) return key;
  }
  return lwKey::Esc;
}

std::function<void()> lwHeadlessBackend::Hook() const {
  lwHeadlessConsole::Impl& record = Console().impl();
  std::lock_guard lock(record.mutex);
  return record.hook;
}

void lwHeadlessBackend::MsgBox(std::string_view text) {
  {
    std::lock_guard lock(lwConsoleModel::Get().mutex);
    Console().impl().boxes.emplace_back(text);
  }
  lwMessageBox::Run(text, *this, Hook());
}

std::string lwHeadlessBackend::TextView(const lwViewerRequest& request) {
  // Recorded before the viewer runs, so the hook already finds the call.
  std::size_t index = 0;
  {
    std::lock_guard lock(lwConsoleModel::Get().mutex);
    auto& calls = Console().impl().viewerCalls;
    index = calls.size();
    calls.push_back({request.text, request.top, request.left, request.bottom, request.right,
                     request.colour.Text(), {}});
  }
  std::string result = lwViewerSession::Run(request, *this, Hook());
  std::lock_guard lock(lwConsoleModel::Get().mutex);
  auto& calls = Console().impl().viewerCalls;
  if (index < calls.size()) calls[index].result = result;
  return result;
}
