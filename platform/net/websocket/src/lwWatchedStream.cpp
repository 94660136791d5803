// The watch on the upgrade answer's head.
#include "lwWatchedStream.h"

namespace lw::detail {

namespace {

// The status line as an error message may show it: printable, and not too long.
std::string Printable(std::string_view text) {
  constexpr size_t kShown = 200;
  std::string shown;
  for (const char c : text.substr(0, kShown)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  return shown;
}

}  // namespace

size_t lwUpgradeWatch::Take(const char* data, size_t size) {
  if (declined_) return 0;
  if (!watching_) return size;
  const size_t before = head_.size();
  head_.append(data, std::min(size, kHeadLimit - before));
  const auto end = head_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
  if (end == std::string::npos) {
    if (head_.size() >= kHeadLimit) {
      watching_ = false;
      head_.clear();
    }
    return size;
  }
  watching_ = false;
  headBytesOfLastTake_ = end + 4 - before;
  const std::string_view line = std::string_view(head_).substr(0, head_.find("\r\n"));
  const auto space = line.find(' ');
  status_ = Printable(space == std::string_view::npos ? line : line.substr(space + 1));
  declined_ = !(status_ == "101" || status_.starts_with("101 "));
  const size_t headEnd = end + 4;
  head_.clear();
  head_.shrink_to_fit();
  return declined_ ? headEnd - before : size;
}

}  // namespace lw::detail
