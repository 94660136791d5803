// The lines of the piped console's two streams. Line output begins with its line feed, so a
// line is ended only when the next one of its window starts; where several writers (the
// application window, second windows, the message box, the viewer) meet, their texts would run
// into each other. This keeps them apart without changing any window's text:
//   - what a writer writes starts on a line of its own: a line that another writer left open is
//     ended first (on either stream, as a reader may read standard output and error together);
//   - a line feed the console added that way stands for the next line feed the stream's text
//     begins with, so no empty line appears that no window wrote;
//   - at the end of the program an open line is ended. A window's line feed begins a line (as
//     it moves the window's cursor to a new row), so an empty last line output is a line too.
// When standard output and error are one file (2>&1, both the same terminal) they are one
// stream here.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

class lwPipedLines {
 public:
  // Who writes: a window (by its id) or one of these.
  using Writer = std::uint64_t;
  static constexpr Writer kBox = ~Writer{0};
  static constexpr Writer kViewer = kBox - 1;
  // Writes bytes to a file descriptor.
  using Sink = std::function<void(int fd, std::string_view bytes)>;

  lwPipedLines(Sink sink, bool oneFile);

  // A window's text as its output call gives it (line output with its leading line feed).
  void Write(Writer writer, int fd, std::string_view text);
  // Text that the console shows whole on lines of its own (the box, the viewer): it starts on a
  // new line, and a line feed follows it.
  void WriteBlock(Writer writer, int fd, std::string_view text);
  // Ends whatever line is open; nothing is written after it.
  void End();

 private:
  struct Stream {
    int fd = -1;         // where its open line was written
    bool open = false;   // a window has begun a line that is not ended yet
    bool owed = false;   // its last line feed was the console's, not a window's
    Writer owner = 0;    // who wrote last
  };
  Stream& StreamOf(int fd);
  void EndLine(Stream& stream);
  // Ends the lines of writers other than this one: on the other stream always, on this one
  // unless the text begins with its own line feed.
  void Separate(Writer writer, Stream& here, std::string_view text);
  void Put(Writer writer, Stream& here, int fd, std::string_view text);

  Sink sink_;
  const bool oneFile_;
  Stream out_;
  Stream err_;
  bool ended_ = false;
};
