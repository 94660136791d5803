// Opens the text viewer (headless console) on a large text and times the first draw and page
// moves. usage: lwconsole_viewer_bench [MiB, default 100] [page moves, default 20000] [lines|lf]
// "lf" makes the text line feeds only (one empty line per byte: the line index's worst case).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lwConsoleTesting.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Appends whole numbered lines, so the result may run past the requested size by less than one
// line; the line feed form has exactly that many bytes. The extra 128 bytes reserved hold that
// overrun, so the text never reallocates while it grows.
std::string MakeText(std::size_t bytes, bool lineFeedsOnly) {
  if (lineFeedsOnly) return std::string(bytes, '\n');
  std::string text;
  text.reserve(bytes + 128);
  char line[128];
  for (std::size_t number = 1; text.size() < bytes; ++number) {
    const int length = std::snprintf(line, sizeof line, "%09zu the quick brown fox jumps over the lazy dog %zu\n",
                                     number, number * 7919 % 100003);
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

struct Run {
  double toFirstDraw;  // from the TextView call until the viewer is drawn
  double afterDraw;    // from then until TextView returns
};

// Hook and keys are set before the clock starts, so queueing thousands of keys is not timed. The
// hook writes to a local by reference and is valid only during this call.
Run View(lwHeadlessConsole& console, const std::string& text, const std::vector<int>& keys) {
  Clock::time_point drawn;
  console.SetViewerHook([&] { drawn = Clock::now(); });
  console.AddKeys(keys);
  const Clock::time_point start = Clock::now();
  const std::string result = TextView(text, 0, 0, MaxRow(), MaxCol());
  const Clock::time_point end = Clock::now();
  // Checked after the end time is taken, so it costs the run nothing; a mismatch is reported but
  // does not stop the benchmark.
  if (result.size() != text.size()) std::fprintf(stderr, "unexpected result size %zu\n", result.size());
  return {Milliseconds(drawn - start), Milliseconds(end - drawn)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  const int moves = argc > 2 ? std::atoi(argv[2]) : 20000;
  const bool lineFeedsOnly = argc > 3 && std::string(argv[3]) == "lf";
  const std::string text = MakeText(mebibytes << 20, lineFeedsOnly);

  const Clock::time_point copyStart = Clock::now();
  const std::string copy = text;
  const double copyTime = Milliseconds(Clock::now() - copyStart);

  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  // Run without keys: its time after the draw is the fixed cost of leaving the viewer, which the
  // per-move figures subtract.
  const Run idle = View(console, text, {});
  // Parentheses matter here: braces would make a list of two keys instead of one key repeated.
  const Run paging = View(UseHeadlessConsole(25, 80), text, std::vector<int>(moves, lwKey::PgDn));
  std::vector<int> jumps;
  // Alternating end and home makes each jump after the first cross the whole text.
  for (int i = 0; i < moves; ++i) jumps.push_back(i % 2 == 0 ? lwKey::CtrlEnd : lwKey::CtrlHome);
  const Run jumping = View(UseHeadlessConsole(25, 80), text, jumps);
  std::vector<int> lines(moves, lwKey::Down);
  const Run stepping = View(UseHeadlessConsole(25, 80), text, lines);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("text: %zu MiB, %zu bytes%s; %d moves per run\n", mebibytes, text.size(),
              lineFeedsOnly ? " of line feeds" : "", moves);
  std::printf("plain copy of the text (for scale):  %8.2f ms\n", copyTime);
  std::printf("first draw (index + draw):           %8.2f ms\n", idle.toFirstDraw);
  std::printf("  of which the headless record copy   ~%7.2f ms (the test record keeps the text)\n", copyTime);
  std::printf("return of the unchanged text:        %8.2f ms\n", idle.afterDraw);
  // For example, 210 ms with keys against 10 ms idle over 20000 moves gives 0.01 ms each.
  std::printf("page move (PgDn):                    %8.4f ms each\n", (paging.afterDraw - idle.afterDraw) / moves);
  std::printf("jump (Ctrl+End / Ctrl+Home):         %8.4f ms each\n", (jumping.afterDraw - idle.afterDraw) / moves);
  std::printf("line move (Down):                    %8.4f ms each\n", (stepping.afterDraw - idle.afterDraw) / moves);
  // On Linux ru_maxrss is in KiB, hence the division; it is the peak of the whole process,
  // including both copies of the text.
  std::printf("peak resident memory:                %8.1f MiB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
