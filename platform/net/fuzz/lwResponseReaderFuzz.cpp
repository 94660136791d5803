// The response reader on arbitrary bytes from the peer. The first byte picks the limits, how
// the stream ends and whether Content-Encoding is undone, the second seeds where the stream breaks; the rest is the wire. Each
// input is read whole, in two pieces and in many pieces of seeded sizes, and (when short) one
// byte at a time: the outcome must not depend on where the bytes broke, a body never passes
// its limit, and on success every byte is accounted for (the response's own or left for the
// next one).
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lwFuzzCheck.h"
#include "lwFuzzPieces.h"
#include "lwResponseReader.h"

using namespace lw::detail;
using lw::fuzz::PieceSource;

namespace {

struct Options {
  lwReadLimits limits;
  error_code end;  // how the stream ends after the last byte
};

// The client's own limits first. Memory must follow what arrives, not what is announced: a
// short input announcing a body of nearly 1 GiB must not make the reader reserve it (./dev fuzz
// runs with -malloc_limit_mb=512, which reports such a reservation as a failure).
Options OptionsFrom(uint8_t flags) {
  static constexpr uint32_t kHeaderLimits[] = {kDefaultHeaderLimit, 1024, 128, 32};
  static constexpr uint64_t kBodyLimits[] = {kDefaultBodyLimit, 4096, 16, 0};
  Options options;
  options.limits.headerLimit = kHeaderLimits[flags & 3];
  options.limits.bodyLimit = kBodyLimits[(flags >> 2) & 3];
  options.limits.answersHead = (flags & 0x10) != 0;
  options.end = (flags & 0x20) ? error_code(beast::error::timeout) : error_code(asio::error::eof);
  options.limits.decodeContent = (flags & 0x40) != 0;
  return options;
}

struct Outcome {
  lwNetError error = lwNetError::None;
  bool keepAlive = false;
  bool nothingReceived = false;
  int status = 0;
  std::string startLine;
  std::string content;
  int64_t bytes = 0;
  lwHTTPResponse::Fields fields;

  // After a failure only the failure counts: what was parsed up to it depends on the pieces.
  bool operator==(const Outcome& other) const {
    if (error != lwNetError::None || other.error != lwNetError::None)
      return error == other.error && nothingReceived == other.nothingReceived;
    return keepAlive == other.keepAlive && status == other.status &&
           startLine == other.startLine && content == other.content && bytes == other.bytes &&
           fields == other.fields;
  }
};

// The accessors parse field values; they must cope with whatever the peer sent.
void UseAccessors(const lwHTTPResponse& response) {
  (void)response.ContentType();
  (void)response.LastModified();
  (void)response.GetCookie();
  (void)response.GetCookie("id");
  (void)response.Header("content-type");
  const auto length = response.ContentLength();
  if (length) LW_FUZZ_CHECK(*length >= 0);
}

Outcome ReadPieces(std::string_view wire, const std::vector<std::string_view>& pieces,
                   const Options& options) {
  PieceSource source(pieces, options.end);
  beast::flat_buffer buffer;
  lwHTTPResponse response;
  const lwReadResult result = lwResponseReader::Read(source, buffer, options.limits, response);

  if (!result.failure) {
    const int status = response.StatusCode;
    LW_FUZZ_CHECK(response.Content.size() <= options.limits.bodyLimit);
    // A decoded body may be larger than the wire, never than the limit.
    if (!options.limits.decodeContent) LW_FUZZ_CHECK(response.Content.size() <= wire.size());
    LW_FUZZ_CHECK(response.EncodedLength <= static_cast<int64_t>(wire.size()));
    LW_FUZZ_CHECK(status >= 100 && status <= 599);
    LW_FUZZ_CHECK(status >= 200 || status == 101);  // interim responses are skipped
    LW_FUZZ_CHECK(response.StartLine.starts_with("HTTP/"));
    LW_FUZZ_CHECK(response.BytesReceived > 0);
    // Nothing lost: the response's bytes, those read ahead, and those never asked for.
    LW_FUZZ_CHECK(static_cast<size_t>(response.BytesReceived) + buffer.size() + source.Unread() ==
                  wire.size());
    if (options.limits.answersHead || status == 204 || status == 304)
      LW_FUZZ_CHECK(response.Content.empty());
    UseAccessors(response);
  }
  return Outcome{result.failure.error, result.keepAlive,  result.nothingReceived,
                 response.StatusCode,  response.StartLine, response.Content,
                 response.BytesReceived, response.HeaderFields()};
}

// Two differences are Beast's, and tolerated. It rejects a malformed start line at once only
// when its first piece holds the whole line; once it has waited for more it looks for the end
// of the head first, so a head that never ends fails on the header limit or with the stream.
// And it applies the header limit to what one parse step sees, not to the head as a whole: a
// head broken after some fields may pass with up to twice the limit.
bool BeastDifference(const Outcome& split, const Outcome& whole) {
  if (split.nothingReceived != whole.nothingReceived) return false;
  const bool malformedSeenLate =
      whole.error == lwNetError::MalformedResponse &&
      (split.error == lwNetError::ClosedEarly || split.error == lwNetError::ReadTimeout ||
       split.error == lwNetError::HeaderTooLarge);
  const bool headerLimitPerStep =
      split.error == lwNetError::HeaderTooLarge || whole.error == lwNetError::HeaderTooLarge;
  return malformedSeenLate || headerLimitPerStep;
}

// Prints both outcomes before the check fails, so the difference shows in the report.
void CheckSameOutcome(const Outcome& split, const Outcome& whole, const char* how) {
  if (split == whole || BeastDifference(split, whole)) return;
  for (const auto* o : {&whole, &split})
    std::fprintf(stderr,
                 "%s: error %d, nothing received %d, status %d, start line \"%s\", keep-alive %d, "
                 "bytes %lld, %zu fields, content %zu bytes\n",
                 o == &whole ? "whole" : how, static_cast<int>(o->error), o->nothingReceived,
                 o->status, o->startLine.c_str(), o->keepAlive, static_cast<long long>(o->bytes),
                 o->fields.size(), o->content.size());
  LW_FUZZ_CHECK(split == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Options options = OptionsFrom(data[0]);
  const uint8_t seed = data[1];
  const std::string_view wire(reinterpret_cast<const char*>(data + 2), size - 2);

  const Outcome whole = ReadPieces(wire, {wire}, options);
  // Byte by byte only for short inputs: each read after a partial head costs the reader a new
  // buffer of a megabyte, which under the sanitizers is slow.
  for (const auto& split : lw::fuzz::SplitsOf(wire, seed, 24))
    CheckSameOutcome(ReadPieces(wire, split.pieces, options), whole, split.name);
  return 0;
}
