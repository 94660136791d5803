// The headless console: keys from a script, and a record of what the program showed
// (lwHeadlessRecord), for tests.
#pragma once

#include <functional>
#include <string>

#include "lwConsoleBackend.h"

class lwHeadlessBackend : public lwConsoleBackend {
 public:
  void TitleSet(const lwWindowModel& window, std::string_view title) override;
  int NextKey(Deadline deadline) override;
  void MsgBox(std::string_view text) override;
  std::string TextView(const lwViewerRequest& request) override;

 private:
  std::function<void()> Hook() const;
};
