// The line reader (FTP replies) on arbitrary bytes from the peer. The first byte picks the
// line limit and how the stream ends, the second seeds where the stream breaks; the rest is
// the wire. Lines are read until the first failure. Every line handed out is at most the
// limit, is the wire's next bytes up to a CRLF or LF (nothing skipped, nothing added), and the
// lines and the failure are the same however the bytes arrive.
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lwFuzzCheck.h"
#include "lwFuzzPieces.h"
#include "lwLineReader.h"

using namespace lw::detail;
using lw::fuzz::PieceSource;

namespace {

struct Outcome {
  std::vector<std::string> lines;
  lwNetError error = lwNetError::None;

  bool operator==(const Outcome&) const = default;
};

Outcome ReadLines(std::string_view wire, const std::vector<std::string_view>& pieces,
                  size_t limit, error_code end) {
  PieceSource source(pieces, end);
  lwLineReader reader(source, limit);
  // Far off: the canned source never waits, so only the bytes decide.
  const auto deadline = lwDeadline::After(std::chrono::hours(1));
  Outcome outcome;
  std::string_view rest = wire;
  for (;;) {
    std::string line;
    const lwFailure failure = reader.ReadLine(line, deadline);
    if (failure) {
      LW_FUZZ_CHECK(line.empty());
      outcome.error = failure.error;
      return outcome;
    }
    LW_FUZZ_CHECK(line.size() <= limit);
    LW_FUZZ_CHECK(rest.starts_with(line));
    rest.remove_prefix(line.size());
    if (rest.starts_with("\r\n")) {
      rest.remove_prefix(2);
    } else {
      LW_FUZZ_CHECK(rest.starts_with('\n'));
      rest.remove_prefix(1);
    }
    LW_FUZZ_CHECK(reader.Buffered() + source.Unread() == rest.size());
    outcome.lines.push_back(std::move(line));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static constexpr size_t kLimits[] = {kLineLimit, 64, 8, 0};
  const size_t limit = kLimits[data[0] & 3];
  const error_code end = (data[0] & 4) ? error_code(beast::error::timeout)
                                       : error_code(boost::asio::error::eof);
  const uint8_t seed = data[1];
  const std::string_view wire(reinterpret_cast<const char*>(data + 2), size - 2);

  const Outcome whole = ReadLines(wire, {wire}, limit, end);
  for (const auto& split : lw::fuzz::SplitsOf(wire, seed, 512))
    LW_FUZZ_CHECK(ReadLines(wire, split.pieces, limit, end) == whole);
  return 0;
}
