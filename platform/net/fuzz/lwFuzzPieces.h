// Canned bytes for the harnesses of stream readers: a byte source that hands out given pieces,
// and the ways one input is broken into pieces, so a harness can check that what a reader
// makes of a stream does not depend on where its bytes broke.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "lwByteSource.h"

namespace lw::fuzz {

// Hands out the pieces one read at a time, then ends the stream with the given error.
class PieceSource : public lw::detail::lwByteSource {
 public:
  using error_code = lw::detail::error_code;

  PieceSource(const std::vector<std::string_view>& pieces, error_code end) : end_(end) {
    for (const auto piece : pieces)
      if (!piece.empty()) pieces_.push_back(piece);  // a read of 0 bytes means a failure
  }

  size_t ReadSome(boost::asio::mutable_buffer buffer, error_code& ec) override {
    if (pieces_.empty()) {
      ec = end_;
      return 0;
    }
    std::string_view& piece = pieces_.front();
    const size_t n = std::min(piece.size(), buffer.size());
    std::memcpy(buffer.data(), piece.data(), n);
    piece.remove_prefix(n);
    if (piece.empty()) pieces_.pop_front();
    ec = {};
    return n;
  }

  // Bytes never asked for.
  size_t Unread() const {
    size_t total = 0;
    for (const auto& piece : pieces_) total += piece.size();
    return total;
  }

 private:
  std::deque<std::string_view> pieces_;
  error_code end_;
};

struct Split {
  const char* name;
  std::vector<std::string_view> pieces;
};

// Besides the whole: two pieces at a seeded point, pieces of 1 to 64 bytes drawn from a small
// generator seeded by the input, and one byte at a time when the input is at most `byteWise`
// long (readers that copy their buffer per read make that slow on long inputs).
inline std::vector<Split> SplitsOf(std::string_view wire, uint8_t seed, size_t byteWise) {
  std::vector<Split> splits;
  if (wire.size() >= 2) {
    const size_t at = 1 + (seed * 31u + wire.size()) % (wire.size() - 1);
    splits.push_back({"two pieces", {wire.substr(0, at), wire.substr(at)}});
  }
  Split seeded{"seeded pieces", {}};
  uint32_t state = 0x9e3779b9u ^ (uint32_t{seed} << 8) ^ static_cast<uint32_t>(wire.size());
  for (std::string_view rest = wire; !rest.empty();) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t size = std::min<size_t>(rest.size(), 1 + state % 64);
    seeded.pieces.push_back(rest.substr(0, size));
    rest.remove_prefix(size);
  }
  splits.push_back(std::move(seeded));
  if (wire.size() <= byteWise) {
    Split bytes{"bytes", {}};
    for (size_t i = 0; i < wire.size(); ++i) bytes.pieces.push_back(wire.substr(i, 1));
    splits.push_back(std::move(bytes));
  }
  return splits;
}

}  // namespace lw::fuzz
