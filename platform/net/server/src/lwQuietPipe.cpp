// Blocking SIGPIPE per thread: the process's disposition (the embedding program's) is left alone.
#include "lwQuietPipe.h"

#include <signal.h>

#include <ctime>

namespace lw::detail {
namespace {

sigset_t PipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

void BlockSigpipeOnThisThread() {
  const sigset_t set = PipeSignal();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void TakeBackSigpipe() {
  const sigset_t set = PipeSignal();
  const timespec now{0, 0};
  // The signal a failed write raises is the thread's own; one pending counts once.
  sigtimedwait(&set, nullptr, &now);
}

}  // namespace lw::detail
