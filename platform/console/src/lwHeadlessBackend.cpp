// The headless back end: keys come from the record's script (ESC once it is empty, so a test
// never hangs) and titles, boxes and viewer calls go into the record.
#include "lwHeadlessBackend.h"

#include <mutex>

#include "lwConsoleModel.h"
#include "lwHeadlessRecord.h"
#include "lwKey.h"
#include "lwMessageBox.h"
#include "lwViewerSession.h"

void lwHeadlessBackend::TitleSet(const lwWindowModel& /*window*/, std::string_view title) {
  lwHeadlessRecord::Get().titles.emplace_back(title);
}

int lwHeadlessBackend::NextKey(Deadline deadline) {
  lwHeadlessRecord& record = lwHeadlessRecord::Get();
  std::lock_guard lock(record.mutex);
  while (!record.keys.empty()) {
    const int key = record.keys.front();
    record.keys.pop_front();
    if (key != lwKey::None || deadline) return key;
  }
  return lwKey::Esc;
}

std::function<void()> lwHeadlessBackend::Hook() const {
  lwHeadlessRecord& record = lwHeadlessRecord::Get();
  std::lock_guard lock(record.mutex);
  return record.hook;
}

void lwHeadlessBackend::MsgBox(std::string_view text) {
  {
    std::lock_guard lock(lwConsoleModel::Get().mutex);
    lwHeadlessRecord::Get().boxes.emplace_back(text);
  }
  lwMessageBox::Run(text, *this, Hook());
}

std::string lwHeadlessBackend::TextView(const lwViewerRequest& request) {
  // Recorded before the viewer runs, so the hook already finds the call.
  std::size_t index = 0;
  {
    std::lock_guard lock(lwConsoleModel::Get().mutex);
    auto& calls = lwHeadlessRecord::Get().viewerCalls;
    index = calls.size();
    calls.push_back({request.text, request.top, request.left, request.bottom, request.right,
                     request.color.Text(), {}});
  }
  std::string result = lwViewerSession::Run(request, *this, Hook());
  std::lock_guard lock(lwConsoleModel::Get().mutex);
  auto& calls = lwHeadlessRecord::Get().viewerCalls;
  if (index < calls.size()) calls[index].result = result;
  return result;
}
