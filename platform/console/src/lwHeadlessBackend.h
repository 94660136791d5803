// The headless console: keys from a script, and a record of what the program showed.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lwConsoleBackend.h"
#include "lwConsoleTesting.h"

struct lwHeadlessConsole::Impl {
  mutable std::mutex mutex;  // guards the key script and the hook
  std::deque<int> keys;
  std::function<void()> hook;
  // Written with the console lock held; read by the test once the program is done.
  std::vector<std::string> titles;
  std::vector<std::string> boxes;
  std::vector<lwViewerCall> viewerCalls;
};

class lwHeadlessBackend : public lwConsoleBackend {
 public:
  // The record of the one headless console.
  static lwHeadlessConsole& Console();

  void TitleSet(const lwWindowModel& window, std::string_view title) override;
  int NextKey(Deadline deadline) override;
  void MsgBox(std::string_view text) override;
  std::string TextView(const lwViewerRequest& request) override;

 private:
  std::function<void()> Hook() const;
};
