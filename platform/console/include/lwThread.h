// A detached thread for console programs: start(procedure, argument) runs procedure(argument)
// on a new thread that is never joined. The thread starts with the default color ("w/n") and
// the application window as its output window.
#pragma once

#include <functional>
#include <utility>

// liblwconsole.so is built with hidden visibility; what this header declares is its API.
#pragma GCC visibility push(default)

// Threads: start() may be called from any thread; the new thread is never joined, so what its
// procedure uses must live until the program ends.
class lwThread {
 public:
  // Runs procedure(argument) on a new detached thread; false when none could be started.
  template <class Procedure, class Argument>
  bool start(Procedure procedure, Argument argument) {
    return StartDetached([procedure = std::move(procedure), argument = std::move(argument)]() mutable {
      std::invoke(procedure, argument);
    });
  }

 private:
  // False when the system cannot create another thread.
  static bool StartDetached(std::function<void()> body);
};

#pragma GCC visibility pop
