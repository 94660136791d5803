// The terminal's own thread: it starts and ends curses, hands the terminal to a child program
// and takes it back, reads keys into a queue and draws the model whenever it changed. Every
// other thread only changes the model, wakes this one and takes keys from the queue.
#include "lwTerminalBackend.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lwCellText.h"
#include "lwConsoleModel.h"
#include "lwKey.h"
#include "lwTerminalKeys.h"
#include "lwTerminalRestore.h"
#include "lwTerminalScreen.h"
#include "lwTerminalShot.h"

namespace {

// The drawing thread wakes this often even without input, to notice a resize signal that
// reached another thread.
constexpr int kIdleWakeMilliseconds = 100;

bool IsCapability(const char* sequence) { return sequence != nullptr && sequence != reinterpret_cast<char*>(-1); }

// Ctrl+S and Ctrl+Q are keys for the program, not XOFF/XON for the terminal driver. Curses keeps
// the changed modes as its program mode, so they come back after RunInTerminal too.
void AllowFlowControlKeys(int fd) {
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) return;
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  ::tcsetattr(fd, TCSANOW, &modes);
  def_prog_mode();
}

// The terminal keys come from: standard input when it is one, else the terminal itself (the
// program's input may be a file or /dev/null while its output is the terminal). -1 when there
// is none to read.
int OpenKeyboard() {
  if (::isatty(STDIN_FILENO)) return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  const int controlling = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controlling >= 0) return controlling;
  const char* outputName = ::ttyname(STDOUT_FILENO);
  return outputName == nullptr ? -1 : ::open(outputName, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// What puts the terminal back from full-screen mode, and its title, for the restore on a signal.
std::string LeaveSequence() {
  std::string leave;
  for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    const char* sequence = tigetstr(name);
    if (IsCapability(sequence)) leave += sequence;
  }
  return leave + lwTerminalScreen::kRestoreTitle;
}

}  // namespace

struct lwTerminalBackend::Impl {
  enum class State { Starting, Failed, Running, SuspendAsked, Suspended, ResumeAsked, StopAsked, Stopped };

  std::thread thread;
  bool threadDetached = false;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::atomic<bool> wakePending{false};

  std::mutex mutex;  // keys and state
  std::condition_variable keysChanged;
  std::condition_variable stateChanged;
  std::deque<int> keys;
  State state = State::Starting;

  // Used on the drawing thread only.
  FILE* keyboardFile = nullptr;  // what curses reads keys from
  int keyboardFd = -1;
  SCREEN* screen = nullptr;
  lwTerminalScreen drawing;
  lwTerminalKeys keyboard;
  std::uint64_t drawnGeneration = ~std::uint64_t{0};
  bool redrawAll = true;

  void Wake();
  void SetState(State next);
  bool WaitForState(std::initializer_list<State> wanted);

  void Run();
  bool Open();
  void Close();
  void Loop();
  // Hands the terminal over while suspended; false when asked to stop meanwhile.
  bool SuspendIfAsked();
  void ReadKeys();
  void Draw();
};

void lwTerminalBackend::Impl::Wake() {
  if (wakePending.exchange(true)) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1);
}

void lwTerminalBackend::Impl::SetState(State next) {
  {
    std::lock_guard lock(mutex);
    state = next;
  }
  stateChanged.notify_all();
  keysChanged.notify_all();
}

bool lwTerminalBackend::Impl::WaitForState(std::initializer_list<State> wanted) {
  std::unique_lock lock(mutex);
  return stateChanged.wait_for(lock, kHandOverWait, [&] {
    return std::find(wanted.begin(), wanted.end(), state) != wanted.end();
  });
}

// ---- drawing thread ----

void lwTerminalBackend::Impl::Run() {
  if (!Open()) {
    SetState(State::Failed);
    return;
  }
  SetState(State::Running);
  Loop();
  Close();
  SetState(State::Stopped);
}

bool lwTerminalBackend::Impl::Open() {
  keyboardFd = OpenKeyboard();
  if (keyboardFd < 0) return false;
  keyboardFile = ::fdopen(keyboardFd, "r");
  if (keyboardFile == nullptr) {
    ::close(keyboardFd);
    return false;
  }
  lwTerminalRestore::SaveModes(keyboardFd);
  screen = newterm(nullptr, stdout, keyboardFile);
  if (screen == nullptr) return false;
  set_term(screen);
  // A terminal that cannot move its cursor (TERM=dumb) cannot show windows: the console is
  // piped there instead.
  if (!IsCapability(tigetstr("cup"))) {
    endwin();
    delscreen(screen);
    screen = nullptr;
    return false;
  }
  cbreak();
  noecho();
  nonl();
  AllowFlowControlKeys(keyboardFd);
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMilliseconds);
  drawing.Start();
  keyboard.Learn();
  lwTerminalRestore::Arm(LeaveSequence());
  return true;
}

void lwTerminalBackend::Impl::Close() {
  drawing.Close();
  if (!isendwin()) endwin();
  lwTerminalRestore::Disarm();
}

bool lwTerminalBackend::Impl::SuspendIfAsked() {
  std::unique_lock lock(mutex);
  if (state == State::StopAsked) return false;
  if (state != State::SuspendAsked) return true;
  def_prog_mode();
  endwin();
  state = State::Suspended;
  stateChanged.notify_all();
  stateChanged.wait(lock, [&] { return state == State::ResumeAsked || state == State::StopAsked; });
  if (state == State::StopAsked) return false;
  reset_prog_mode();
  redrawAll = true;
  state = State::Running;
  stateChanged.notify_all();
  return true;
}

void lwTerminalBackend::Impl::Loop() {
  while (SuspendIfAsked()) {
    ReadKeys();
    Draw();
    pollfd waits[2] = {{keyboardFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    ::poll(waits, 2, kIdleWakeMilliseconds);
    if (waits[1].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
  }
}

void lwTerminalBackend::Impl::ReadKeys() {
  bool resized = false;
  const std::vector<int> read = keyboard.ReadPending(resized);
  if (resized) redrawAll = true;
  if (read.empty()) return;
  {
    std::lock_guard lock(mutex);
    for (int key : read) {
      if (keys.size() < kMaxQueuedKeys) keys.push_back(key);
    }
  }
  keysChanged.notify_all();
}

void lwTerminalBackend::Impl::Draw() {
  lwConsoleModel& model = lwConsoleModel::Get();
  lwTerminalShot shot;
  {
    std::lock_guard lock(model.mutex);
    if (!redrawAll && model.generation == drawnGeneration) return;
    // Cleared under the lock: a change after this shot wakes the thread again.
    wakePending = false;
    drawnGeneration = model.generation;
    shot = lwTerminalShot::TakeLocked(model, LINES, COLS);
  }
  drawing.Draw(shot, redrawAll);
  redrawAll = false;
}

// ---- any thread ----

lwTerminalBackend::lwTerminalBackend() : impl_(std::make_unique<Impl>()) {}

lwTerminalBackend::~lwTerminalBackend() {
  Shutdown();
  if (impl_->wakeRead >= 0) ::close(impl_->wakeRead);
  if (impl_->wakeWrite >= 0) ::close(impl_->wakeWrite);
  // The keyboard stays open while a detached drawing thread might still read it.
  if (impl_->keyboardFile != nullptr && !impl_->threadDetached) std::fclose(impl_->keyboardFile);
}

std::shared_ptr<lwTerminalBackend> lwTerminalBackend::Start() {
  // ncursesw draws non-ASCII characters only under a UTF-8 locale, and the model's widths come
  // from the same one.
  lwCellText::UseUtf8Locale();
  std::shared_ptr<lwTerminalBackend> backend(new lwTerminalBackend());
  Impl& impl = *backend->impl_;
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  impl.wakeRead = fds[0];
  impl.wakeWrite = fds[1];
  impl.thread = std::thread([&impl] { impl.Run(); });
  if (!impl.WaitForState({Impl::State::Running, Impl::State::Failed}) || impl.state == Impl::State::Failed) {
    impl.thread.join();
    return nullptr;
  }
  return backend;
}

void lwTerminalBackend::Changed() { impl_->Wake(); }

int lwTerminalBackend::NextKey(Deadline deadline) {
  std::unique_lock lock(impl_->mutex);
  const auto ready = [&] {
    return !impl_->keys.empty() || impl_->state == Impl::State::Stopped || impl_->state == Impl::State::Failed;
  };
  if (deadline) {
    impl_->keysChanged.wait_until(lock, *deadline, ready);
  } else {
    impl_->keysChanged.wait(lock, ready);
  }
  if (impl_->keys.empty()) {
    // Once the terminal is gone no key can come: ESC ends whatever waits.
    return ready() ? lwKey::Esc : lwKey::None;
  }
  const int key = impl_->keys.front();
  impl_->keys.pop_front();
  return key;
}

void lwTerminalBackend::Suspend() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::Running) return;
    impl_->state = Impl::State::SuspendAsked;
  }
  impl_->Wake();
  impl_->WaitForState({Impl::State::Suspended, Impl::State::Stopped});
}

void lwTerminalBackend::Resume() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != Impl::State::Suspended) return;
    impl_->state = Impl::State::ResumeAsked;
    impl_->keys.clear();
  }
  impl_->stateChanged.notify_all();
  impl_->WaitForState({Impl::State::Running, Impl::State::Stopped});
}

void lwTerminalBackend::Shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->thread.joinable()) return;
    if (impl_->state != Impl::State::Stopped) impl_->state = Impl::State::StopAsked;
  }
  impl_->stateChanged.notify_all();
  impl_->Wake();
  if (impl_->WaitForState({Impl::State::Stopped})) {
    impl_->thread.join();
  } else {
    impl_->thread.detach();
    impl_->threadDetached = true;
    lwTerminalRestore::Now();
  }
}
