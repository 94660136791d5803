#include "lwThread.h"

#include <system_error>
#include <thread>

bool lwThread::StartDetached(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // The thread ends; an exception must not take the whole program down with it.
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
