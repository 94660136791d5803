/*
 * Puts a line feed of the console's own between the texts of different writers and remembers
 * having done so. Each write picks its stream, ends foreign open lines through Separate, then
 * sends the text; open, owed and owner carry the state from one call to the next. Nothing here
 * locks, so callers must take turns.
 */
#include "lwPipedLines.h"

#include <unistd.h>

#include <string>
#include <utility>

lwPipedLines::lwPipedLines(Sink sink, bool oneFile) : sink_(std::move(sink)), oneFile_(oneFile) {}

lwPipedLines::Stream& lwPipedLines::StreamOf(int fd) { return fd == STDERR_FILENO && !oneFile_ ? err_ : out_; }

void lwPipedLines::EndLine(Stream& stream) {
  if (!stream.open) return;
  sink_(stream.fd, "\n");
  stream.open = false;
  stream.owed = true;
}

void lwPipedLines::Separate(Writer writer, Stream& here, std::string_view text) {
  Stream& other = &here == &out_ ? err_ : out_;
  if (&other != &here && other.owner != writer) EndLine(other);
  if (here.owner != writer && !text.starts_with('\n')) EndLine(here);
}

void lwPipedLines::Put(Writer writer, Stream& here, int fd, std::string_view text) {
  // After a block "box\n" a window's "\nA" goes out as "A", because the block's own line feed
  // already started the row. A lone "\n" then sends nothing but still counts as a begun line,
  // which End finishes.
  if (here.owed && text.starts_with('\n')) text.remove_prefix(1);
  if (!text.empty()) sink_(fd, text);
  // A window's text leaves a line begun, an empty one after its own line feed.
  here.fd = fd;
  here.open = true;
  here.owed = false;
  here.owner = writer;
}

void lwPipedLines::Write(Writer writer, int fd, std::string_view text) {
  if (ended_ || text.empty()) return;
  Stream& here = StreamOf(fd);
  Separate(writer, here, text);
  Put(writer, here, fd, text);
}

void lwPipedLines::WriteBlock(Writer writer, int fd, std::string_view text) {
  if (ended_) return;
  Stream& here = StreamOf(fd);
  Separate(writer, here, "");
  std::string block(text);
  block += '\n';
  sink_(fd, block);
  here.fd = fd;
  here.open = false;
  here.owed = true;
  here.owner = writer;
}

void lwPipedLines::End() {
  EndLine(out_);
  EndLine(err_);
  ended_ = true;
}
