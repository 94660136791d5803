// The content decoder on arbitrary bodies. The first byte picks the codings and the limit; the
// rest is the body. Whatever the body, the decoder ends, fails only with a body or coding
// failure, and never hands out more than the limit.
#include <cstdint>
#include <string>
#include <string_view>

#include "lwContentDecoder.h"
#include "lwFuzzCheck.h"

using namespace lw::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kCodings[] = {"gzip", "deflate", "br", "gzip, br",
                                             "br, deflate", "identity", "x-gzip", "deflate, gzip"};
  static constexpr uint64_t kLimits[] = {1 << 20, 4096, 16, 0};
  const char* codings = kCodings[data[0] & 7];
  const uint64_t limit = kLimits[(data[0] >> 3) & 3];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string decoded;
  const lwFailure failure = lwContentDecoder::Decode(codings, body, limit, decoded);
  if (failure) {
    LW_FUZZ_CHECK(failure.error == lwNetError::MalformedResponse ||
                  failure.error == lwNetError::BodyTooLarge);
    LW_FUZZ_CHECK(!failure.detail.empty());
  } else {
    LW_FUZZ_CHECK(decoded.size() <= limit);
  }
  return 0;
}
