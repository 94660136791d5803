// Undoes a response's Content-Encoding: gzip and deflate through zlib, br through libbrotli,
// several of them stacked. The decoded size is bounded: a small body that inflates to
// gigabytes stops at the limit, with no more memory taken than the limit allows (about the
// limit at the peak, for each stage). Decoding ends by a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lwErrorState.h"

namespace lw::detail {

class lwContentDecoder {
 public:
  // The value of Accept-Encoding for what Decode understands.
  static constexpr std::string_view kAccepted = "gzip, deflate, br";
  // Codings stacked in one body ("gzip, br" counts two); more is refused unread.
  static constexpr int kCodingLimit = 4;

  // Decodes `encoded` by the Content-Encoding field value `codings` (applied in the order
  // listed, so undone from the last; "identity" and empty items do nothing; names without
  // case) into `decoded`, which holds at most `limit` bytes. Fails with
  //   - BodyTooLarge when the decoded body (or a stage of it) would pass the limit;
  //   - MalformedResponse for an unknown coding, too many codings, a stream that is corrupt,
  //     ends early or has bytes after its end;
  //   - ReadTimeout when it is not done by `until`.
  static lwFailure Decode(
      std::string_view codings, std::string_view encoded, uint64_t limit, std::string& decoded,
      std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
};

}  // namespace lw::detail
