// CRLF lines from a byte source, with a length limit and a whole-line deadline.
#include "lwLineReader.h"

#include <boost/asio/error.hpp>
#include <array>

#include "lwReadFailure.h"

namespace lw::detail {

namespace {
constexpr size_t kReadChunk = 4096;
}

lwLineReader::lwLineReader(lwByteSource& source, size_t lineLimit)
    : source_(source), limit_(lineLimit) {}

bool lwLineReader::TakeLine(std::string& line) {
  const auto end = pending_.find('\n');
  if (end == std::string::npos) return false;
  const size_t length = end > 0 && pending_[end - 1] == '\r' ? end - 1 : end;
  line.assign(pending_, 0, length);
  pending_.erase(0, end + 1);
  return true;
}

lwFailure lwLineReader::ReadLine(std::string& line, const lwDeadline& deadline) {
  line.clear();
  std::array<char, kReadChunk> chunk;
  for (;;) {
    if (TakeLine(line)) {
      if (line.size() <= limit_) return {};
      line.clear();
      return lwFail(lwNetError::LineTooLong, "over " + std::to_string(limit_) + " bytes");
    }
    // A CR may still be waiting for its LF: the limit counts the line without them.
    if (pending_.size() > limit_ + 1) {
      pending_.clear();
      return lwFail(lwNetError::LineTooLong, "over " + std::to_string(limit_) + " bytes");
    }
    if (deadline.Passed())
      return lwFail(lwNetError::ReadTimeout,
                    "no whole line within " + lwDurationText(deadline.length),
                    beast::error::timeout);
    error_code ec;
    const size_t want = std::min(chunk.size(), limit_ + 2 - pending_.size());
    const size_t got = source_.ReadSomeBefore(asio::buffer(chunk.data(), want), deadline.at, ec);
    pending_.append(chunk.data(), got);
    if (got > 0) continue;
    if (ec == beast::error::timeout && deadline.Passed()) continue;  // reported above
    return lwReadFailure(ec ? ec : asio::error::eof, source_.ReadTimeout());
  }
}

}  // namespace lw::detail
