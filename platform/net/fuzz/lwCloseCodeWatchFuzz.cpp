// The watch on the close codes of a WebSocket server's frames, on arbitrary bytes. The first
// byte seeds where the stream breaks; the rest is the frame stream. What must hold: read into
// one buffer in pieces, as the stream under Beast does when a read ends inside a close code
// (TakeMore), the watch makes of the bytes and reports exactly what it does of the whole; read
// into a buffer of its own per piece, it reports the same code, and each byte it hands on is
// the byte that came or the one the whole made of it; and a stream of close frames built here
// gets its codes reported and mended as intended.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lwCloseCodeWatch.h"
#include "lwFuzzCheck.h"
#include "lwFuzzPieces.h"

using lw::detail::lwCloseCodeWatch;

namespace {

struct Outcome {
  std::optional<int> code;
  std::string bytes;

  bool operator==(const Outcome&) const = default;
};

// Each piece in a buffer of its own.
Outcome Watch(const std::vector<std::string_view>& pieces) {
  lwCloseCodeWatch watch;
  Outcome outcome;
  for (const auto piece : pieces) {
    std::string copy(piece);
    watch.Take(copy.data(), copy.size());
    outcome.bytes += copy;
  }
  outcome.code = watch.PeerCode();
  return outcome;
}

// The pieces read one after the other into one buffer, on from where the last ended inside a
// close code, into a fresh buffer otherwise.
Outcome WatchInOneBuffer(const std::vector<std::string_view>& pieces) {
  lwCloseCodeWatch watch;
  Outcome outcome;
  std::string buffer;
  size_t total = 0;
  for (const auto piece : pieces) total += piece.size();
  buffer.reserve(total);  // never moved: the watch keeps a pointer into it
  for (const auto piece : pieces) {
    if (!watch.AwaitsCodeEnd()) {
      outcome.bytes += buffer;
      buffer.clear();
    }
    const size_t at = buffer.size();
    buffer.append(piece);
    if (at == 0)
      watch.Take(buffer.data(), buffer.size());
    else
      watch.TakeMore(buffer.data() + at, piece.size());
  }
  outcome.bytes += buffer;
  outcome.code = watch.PeerCode();
  return outcome;
}

// An unmasked close frame with the code, after the stream so far.
void CheckBuiltCloseFrame(std::string_view before, int code) {
  const std::string frame = {'\x88', '\x02', static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  lwCloseCodeWatch watch;
  std::string prefix(before);
  watch.Take(prefix.data(), prefix.size());
  // Only where the stream before ended on a frame boundary is this a close frame.
  if (!watch.AtFrameStart()) return;
  std::string bytes = frame;
  watch.Take(bytes.data(), bytes.size());
  LW_FUZZ_CHECK(watch.PeerCode() == code);
  const int handed = (static_cast<unsigned char>(bytes[2]) << 8) | static_cast<unsigned char>(bytes[3]);
  if (code == 1014) LW_FUZZ_CHECK(handed == 1000);
  else if (code >= 5000) LW_FUZZ_CHECK(handed == 1005);
  else LW_FUZZ_CHECK(handed == code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Watch({wire});
  LW_FUZZ_CHECK(whole.bytes.size() == wire.size());
  for (const auto& split : lw::fuzz::SplitsOf(wire, data[0], 4096)) {
    const Outcome parts = Watch(split.pieces);
    LW_FUZZ_CHECK(parts.code == whole.code);
    LW_FUZZ_CHECK(parts.bytes.size() == wire.size());
    for (size_t i = 0; i < wire.size(); ++i) LW_FUZZ_CHECK(parts.bytes[i] == wire[i] || parts.bytes[i] == whole.bytes[i]);
    LW_FUZZ_CHECK(WatchInOneBuffer(split.pieces) == whole);
  }
  for (const int code : {1000, 1014, 4999, 5000, 65535}) CheckBuiltCloseFrame(wire.substr(0, 64), code);
  return 0;
}
