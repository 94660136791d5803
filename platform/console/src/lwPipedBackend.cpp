/*
 * Serves the console through plain file descriptors: window text goes out through one shared line
 * keeper, and keys are decoded from the bytes of standard input. NextKey takes a lead byte from
 * NextByte, and DecodeKey pulls in the rest of a UTF-8 character the same way. Output is guarded
 * by the console model's lock and input by its own mutex, so waiting for a key does not hold up
 * writers.
 */
#include "lwPipedBackend.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "lwConsoleModel.h"
#include "lwFileWrite.h"
#include "lwKey.h"
#include "lwUtf8.h"

namespace {

// Standard output and error are one file when they lead to the same pipe, file or terminal.
bool OutputAndErrorAreOneFile() {
  struct stat output {}, error {};
  // When either stream cannot be examined, they count as two separate files.
  if (::fstat(STDOUT_FILENO, &output) != 0 || ::fstat(STDERR_FILENO, &error) != 0) return false;
  return output.st_dev == error.st_dev && output.st_ino == error.st_ino;
}

}  // namespace

lwPipedBackend::lwPipedBackend() : lines_(lwWriteShown, OutputAndErrorAreOneFile()) {}

void lwPipedBackend::Received(const lwWindowModel& window, std::string_view text) {
  lines_.Write(window.id, window.application ? STDOUT_FILENO : STDERR_FILENO, text);
}

// An empty result means deadline or end of input; inputEnded_ tells which. The caller holds
// inputMutex_.
std::optional<unsigned char> lwPipedBackend::NextByte(Deadline deadline) {
  if (pushedBack_) {
    const unsigned char byte = *pushedBack_;
    pushedBack_.reset();
    return byte;
  }
  while (!inputEnded_) {
    int timeout = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of returning early; a deadline already past
      // still polls once with 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return std::nullopt;
    if (ready < 0 || (input.revents & POLLNVAL)) {
      inputEnded_ = true;
      break;
    }
    unsigned char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got == 1) return byte;
    inputEnded_ = true;
  }
  return std::nullopt;
}

int lwPipedBackend::DecodeKey(unsigned char lead) {
  if (lead == '\n' || lead == '\r') return lwKey::Enter;
  if (lead < 0x80) return lead;
  std::string sequence(1, static_cast<char>(lead));
  // 0xE2 announces 3 bytes; a stray continuation byte such as 0x85 gets 1 and is decoded alone.
  const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // One deadline covers the whole sequence, not each byte.
  const auto deadline = std::chrono::steady_clock::now() + kSequenceWait;
  while (static_cast<int>(sequence.size()) < length) {
    const std::optional<unsigned char> next = NextByte(deadline);
    if (!next) break;
    if ((*next & 0xC0) != 0x80) {
      pushedBack_ = next;  // the start of the next key, not part of this one
      break;
    }
    sequence += static_cast<char>(*next);
  }
  std::size_t position = 0;
  // A broken sequence is one U+FFFD key.
  return static_cast<int>(lwUtf8::Next(sequence, position));
}

int lwPipedBackend::NextKey(Deadline deadline) {
  std::lock_guard lock(inputMutex_);
  for (;;) {
    const std::optional<unsigned char> lead = NextByte(deadline);
    if (!lead) return inputEnded_ ? lwKey::Esc : lwKey::None;
    // CR LF, as a terminal or another system may end its lines, is one ENTER.
    const bool secondHalfOfEnter = afterCarriageReturn_ && *lead == '\n';
    // Kept between calls, so ENTER is returned at CR without waiting for a possible LF: CR LF LF
    // gives two ENTERs.
    afterCarriageReturn_ = *lead == '\r';
    if (!secondHalfOfEnter) return DecodeKey(*lead);
  }
}

bool lwPipedBackend::InputEnded() {
  std::lock_guard lock(inputMutex_);
  return inputEnded_ && !pushedBack_;
}

void lwPipedBackend::MsgBox(std::string_view text) {
  {
    std::lock_guard lock(lwConsoleModel::Get().mutex);
    lines_.WriteBlock(lwPipedLines::kBox, STDERR_FILENO, text);
  }
  // Waits after the lock is released; at the end of input it returns at once with ESC.
  NextKey(std::nullopt);
}

std::string lwPipedBackend::TextView(const lwViewerRequest& request) {
  // The text's own last line feed ends its last line; none is added after it.
  std::string_view shown = request.text;
  if (shown.ends_with('\n')) shown.remove_suffix(1);
  {
    std::lock_guard lock(lwConsoleModel::Get().mutex);
    lines_.WriteBlock(lwPipedLines::kViewer, STDOUT_FILENO, shown);
  }
  return request.text;
}

void lwPipedBackend::Shutdown() {
  std::lock_guard lock(lwConsoleModel::Get().mutex);
  lines_.End();
}
