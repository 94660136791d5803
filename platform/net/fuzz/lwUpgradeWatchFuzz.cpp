// The watch on the WebSocket upgrade answer's head, on arbitrary bytes from the peer. The
// first byte seeds where the stream breaks; the rest is the wire. What must hold: the watch
// hands on no more than it took, everything while the head is incomplete or once it accepted,
// for a refusal exactly the bytes up to the end of the head and nothing after, and its verdict
// and status line do not depend on where the bytes broke.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lwFuzzCheck.h"
#include "lwFuzzPieces.h"
#include "lwWatchedStream.h"

using lw::detail::lwUpgradeWatch;

namespace {

struct Outcome {
  bool declined = false;
  bool watching = true;
  std::string status;
  size_t handed = 0;

  bool operator==(const Outcome&) const = default;
};

Outcome Watch(const std::vector<std::string_view>& pieces) {
  lwUpgradeWatch watch;
  Outcome outcome;
  for (const auto piece : pieces) {
    const bool wasDeclined = watch.Declined();
    const bool wasWatching = watch.Watching();
    const size_t kept = watch.Take(piece.data(), piece.size());
    LW_FUZZ_CHECK(kept <= piece.size());
    if (wasDeclined) LW_FUZZ_CHECK(kept == 0);
    if (!wasWatching && !wasDeclined) LW_FUZZ_CHECK(kept == piece.size());
    if (!watch.Declined()) LW_FUZZ_CHECK(kept == piece.size());
    outcome.handed += kept;
  }
  outcome.declined = watch.Declined();
  outcome.watching = watch.Watching();
  outcome.status = watch.Status();
  LW_FUZZ_CHECK(outcome.status.size() <= 200);
  for (const char c : outcome.status) LW_FUZZ_CHECK(c >= 0x20 && c < 0x7f);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Watch({wire});
  const auto headEnd = wire.find("\r\n\r\n");
  if (whole.declined) {
    LW_FUZZ_CHECK(headEnd != std::string_view::npos);
    LW_FUZZ_CHECK(whole.handed == headEnd + 4);
  } else {
    LW_FUZZ_CHECK(whole.handed == wire.size());
  }
  if (headEnd != std::string_view::npos && headEnd + 4 <= lwUpgradeWatch::kHeadLimit) {
    LW_FUZZ_CHECK(!whole.watching);
  }
  for (const auto& split : lw::fuzz::SplitsOf(wire, data[0], 4096)) LW_FUZZ_CHECK(Watch(split.pieces) == whole);
  return 0;
}
