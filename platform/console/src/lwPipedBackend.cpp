#include "lwPipedBackend.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "lwConsoleModel.h"
#include "lwFileWrite.h"
#include "lwKey.h"
#include "lwUtf8.h"

void lwPipedBackend::Received(const lwWindowModel& window, std::string_view text) {
  lwWriteShown(window.application ? STDOUT_FILENO : STDERR_FILENO, text);
}

std::optional<unsigned char> lwPipedBackend::NextByte(Deadline deadline) {
  if (pushedBack_) {
    const unsigned char byte = *pushedBack_;
    pushedBack_.reset();
    return byte;
  }
  while (!inputEnded_) {
    int timeout = -1;
    if (deadline) {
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
  const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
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
  const std::optional<unsigned char> lead = NextByte(deadline);
  if (lead) return DecodeKey(*lead);
  return inputEnded_ ? lwKey::Esc : lwKey::None;
}

void lwPipedBackend::MsgBox(std::string_view text) {
  std::string out(text);
  out += '\n';
  {
    std::lock_guard lock(lwConsoleModel::Get().mutex);
    lwWriteShown(STDERR_FILENO, out);
  }
  NextKey(std::nullopt);
}

std::string lwPipedBackend::TextView(const lwViewerRequest& request) {
  std::string out = "\n" + request.text;
  if (request.text.empty() || request.text.back() != '\n') out += '\n';
  {
    std::lock_guard lock(lwConsoleModel::Get().mutex);
    lwWriteShown(STDOUT_FILENO, out);
  }
  return request.text;
}
