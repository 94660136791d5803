// Whole writes to standard output and standard error, cleaned for terminals.
#include "lwFileWrite.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "lwUtf8.h"

void lwWriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed pipe: the reader has gone, nothing more to do
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void lwWriteShown(int fd, std::string_view text) {
  if (!::isatty(fd)) {
    lwWriteAll(fd, text);
    return;
  }
  // In pieces, so that a large text needs no second copy of itself.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string clean;
  for (std::size_t position = 0; position < text.size();) {
    clean.clear();
    while (position < text.size() && clean.size() < kPiece) {
      lwUtf8::Append(clean, lwUtf8::Printable(lwUtf8::Next(text, position)));
    }
    lwWriteAll(fd, clean);
  }
}
