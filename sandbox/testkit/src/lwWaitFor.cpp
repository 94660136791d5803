/*
 * Polls a condition about every 5 ms until it holds or the deadline has passed, checking at least
 * once.
 */
#include "lwWaitFor.h"

#include <thread>

namespace lwtest {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace lwtest
