// The headless console's state: the key script, the viewer hook and the record of what the
// program showed. The headless back end fills it; the test API (lwHeadlessConsole) reads it.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lwConsoleTesting.h"

struct lwHeadlessRecord {
  // The one record of the process.
  static lwHeadlessRecord& Get();

  mutable std::mutex mutex;  // guards the key script and the hook
  std::deque<int> keys;
  std::function<void()> hook;
  // Written with the console lock held; read by the test once the program is done.
  std::vector<std::string> titles;
  std::vector<std::string> boxes;
  std::vector<lwViewerCall> viewerCalls;
};
