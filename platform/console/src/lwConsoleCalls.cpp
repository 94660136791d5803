#include "lwConsoleCalls.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "lwConsoleModel.h"
#include "lwUtf8.h"

namespace {

using Clock = std::chrono::steady_clock;

// Applies one output call to the thread's output window under the console lock.
template <class Change>
void Output(std::string_view text, bool newLine, Change&& change) {
  const std::u32string characters = lwUtf8::Decode(text);
  lwConsoleModel& model = lwConsoleModel::Get();
  // The shared pointer keeps the window's model alive until the call is done.
  const std::shared_ptr<lwWindowModel> window = ThreadWindowModel();
  const lwCellColor color = ThreadColor();
  std::lock_guard lock(model.mutex);
  change(window->grid, characters, color);
  model.cursorWindow = window;
  lwConsoleBackend& backend = *model.BackendLocked();
  // The line feed goes in front because line output breaks the line before its text, not after it.
  if (backend.WantsText()) backend.Received(*window, (newLine ? "\n" : "") + lwUtf8::Encode(characters));
  model.Changed();
}

template <class Read>
int ReadWindow(Read&& read) {
  lwConsoleModel& model = lwConsoleModel::Get();
  const std::shared_ptr<lwWindowModel> window = ThreadWindowModel();
  std::lock_guard lock(model.mutex);
  return read(window->grid);
}

int RunChild(const std::vector<std::string>& argv) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // Buffered output goes out before the fork, so it comes ahead of whatever the child prints.
  std::fflush(nullptr);
  // Like system(): Ctrl+C and Ctrl+\ are meant for the child while it has the terminal.
  struct sigaction ignore {}, oldInterrupt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &oldInterrupt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  const pid_t child = ::fork();
  if (child == 0) {
    // An ignored signal stays ignored across exec, so the child must restore the defaults first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGQUIT, SIG_DFL);
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
  int status = -1;
  if (child > 0) {
    int waited = 0;
    // A signal handled during the wait interrupts waitpid without the child having ended, so the
    // wait is repeated.
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) status = -1;
  }
  ::sigaction(SIGINT, &oldInterrupt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  if (child < 0 || status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string ViewerFailure(std::size_t bytes) {
  return "The text viewer cannot show this text (" + std::to_string(bytes) + " bytes): not enough memory.";
}

}  // namespace

void lwLineOutText(std::string_view text) {
  Output(text, true, [](lwCellGrid& grid, const std::u32string& characters, lwCellColor color) {
    // The new line comes first, so the cursor stays at the end of the text and a following Out
    // continues there.
    grid.NewLine(color);
    grid.Write(characters, color);
  });
}

void Out(std::string_view text) {
  Output(text, false, [](lwCellGrid& grid, const std::u32string& characters, lwCellColor color) {
    grid.Write(characters, color);
  });
}

std::string CharFromCode(int code) {
  std::string text;
  if (code >= 0) lwUtf8::Append(text, static_cast<char32_t>(code));
  return text;
}

// Returns the previous color so that the caller can restore it; a string that does not parse
// leaves the color as it is.
std::string SetColor(std::string_view color) {
  const std::string previous = ThreadColor().Text();
  if (const std::optional<lwCellColor> parsed = lwCellColor::Parse(color)) ThreadColor() = *parsed;
  return previous;
}

int WaitKey() { return lwConsoleModel::Get().Backend()->NextKey(std::nullopt); }

int PollKey(double seconds) {
  // Beyond a day the wait is as good as endless; the limit keeps the time arithmetic sound.
  constexpr double kLongestPoll = 86400.0;
  // Zero, negative and NaN seconds all fail the comparison and give a deadline of now.
  const double wait = seconds > 0 ? std::min(seconds, kLongestPoll) : 0.0;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  return lwConsoleModel::Get().Backend()->NextKey(deadline);
}

bool InputEnded() { return lwConsoleModel::Get().Backend()->InputEnded(); }

int WaitPrompt(std::string_view prompt) {
  lwLineOutText(prompt);
  return WaitKey();
}

void Sleep(int hundredths) {
  // Multiplying after the conversion uses the wider type of milliseconds, so a large count cannot
  // overflow int; 50 becomes 500 ms.
  if (hundredths > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hundredths) * 10);
}

void MsgBox(std::string_view text) { lwConsoleModel::Get().Backend()->MsgBox(text); }

std::string TextView(const std::string& text, int top, int left, int bottom, int right) {
  const lwViewerRequest request{text, top, left, bottom, right, ThreadColor(), ThreadWindowModel()};
  const std::shared_ptr<lwConsoleBackend> backend = lwConsoleModel::Get().Backend();
  try {
    return backend->TextView(request);
  } catch (const std::bad_alloc&) {
    // Too little memory for the viewer's index or for the edited text: the user is told, and
    // the text comes back as it was given.
    backend->MsgBox(ViewerFailure(text.size()));
  }
  try {
    // Copying the text needs memory too; if that also fails, the result is empty.
    return text;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

int Row() { return ReadWindow([](const lwCellGrid& grid) { return grid.CursorRow(); }); }
int Col() { return ReadWindow([](const lwCellGrid& grid) { return grid.CursorColumn(); }); }
// The highest row index, not the count: 24 in a window of 25 rows.
int MaxRow() { return ReadWindow([](const lwCellGrid& grid) { return grid.Rows() - 1; }); }
int MaxCol() { return ReadWindow([](const lwCellGrid& grid) { return grid.Columns() - 1; }); }

void Clear() {
  lwConsoleModel& model = lwConsoleModel::Get();
  const std::shared_ptr<lwWindowModel> window = ThreadWindowModel();
  std::lock_guard lock(model.mutex);
  window->grid.Clear(ThreadColor());
  model.Changed();
}

void SetPos(int row, int col) {
  lwConsoleModel& model = lwConsoleModel::Get();
  const std::shared_ptr<lwWindowModel> window = ThreadWindowModel();
  std::lock_guard lock(model.mutex);
  // The position is stored unclamped; text written outside the window is clipped by the grid.
  window->grid.SetCursor(row, col);
  model.cursorWindow = window;
  model.Changed();
}

void ShowCursor(bool on) {
  lwConsoleModel& model = lwConsoleModel::Get();
  std::lock_guard lock(model.mutex);
  model.cursorVisible = on;
  model.Changed();
}

std::string AppName(bool fullPath) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without /proc the name the program was started with is used, which may lack a directory even
  // when the full path is asked for.
  if (error) path = program_invocation_name;
  return fullPath ? path.string() : path.filename().string();
}

void EndProgram() {
  // _exit skips stdio flushing, exit handlers and static destructors, so buffers are flushed here
  // and the back end is shut down explicitly. Detached threads therefore never meet destroyed
  // globals.
  std::fflush(nullptr);
  lwConsoleModel::Get().Backend()->Shutdown();
  ::_exit(0);
}

int RunInTerminal(const std::vector<std::string>& argv) {
  // An empty command returns before the terminal is handed over.
  if (argv.empty()) return -1;
  const std::shared_ptr<lwConsoleBackend> backend = lwConsoleModel::Get().Backend();
  backend->Suspend();
  const int status = RunChild(argv);
  backend->Resume();
  {
    lwConsoleModel& model = lwConsoleModel::Get();
    std::lock_guard lock(model.mutex);
    // The child may have drawn over the screen, so a change is announced although no cell of the
    // model differs.
    model.Changed();
  }
  return status;
}
