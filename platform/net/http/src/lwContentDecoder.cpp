// Content codings undone one stage at a time, each into a buffer that grows with what the
// decoder gives and never past the limit (plus the one byte that shows the limit was passed).
#include "lwContentDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/string.hpp>
#include <climits>
#include <memory>
#include <vector>

#include "lwStringFill.h"

namespace lw::detail {

namespace beast = boost::beast;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFirstOutput = 64 * 1024;
// Deflate cannot expand its input more than about 1032 times; a gzip trailer that claims more
// is not believed when the first buffer is sized.
constexpr uint64_t kLargestRatio = 1032;
// The most a decoder writes in one call: the deadline is looked at between two calls.
constexpr size_t kPiece = size_t{1} << 20;

enum class Coding { Gzip, Deflate, Brotli };

// The decoded bytes of one stage, written by the decoder straight into the string's spare
// capacity (reserved, never zero-filled: pages not yet written take no memory). The capacity
// doubles while it stays within half the cap, then takes the whole cap (limit + 1) at once, so
// that a growth step, which copies what was written, never holds more than the cap with it.
class Output {
 public:
  Output(std::string& text, uint64_t limit, size_t firstSize, Clock::time_point until)
      : text_(text), until_(until) {
    cap_ = static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX - 1)) + 1;
    text_.clear();
    size_t first = std::min(std::max<size_t>(firstSize, 1), cap_);
    if (first > cap_ / 2) first = cap_;
    text_.reserve(first);
  }
  // Lets `write` fill the room after what was written (at most kPiece bytes); false when the
  // cap is reached (the limit is passed).
  bool Append(const std::function<size_t(unsigned char* room, size_t size)>& write) {
    const size_t end = std::min(text_.capacity(), cap_);
    if (text_.size() >= end && !Grow()) return false;
    const size_t room = std::min(std::min(text_.capacity(), cap_) - text_.size(), kPiece);
    lwAppendInPlace(text_, room,
                    [&](char* data) { return write(reinterpret_cast<unsigned char*>(data), room); });
    return true;
  }
  bool OverLimit() const { return text_.size() >= cap_; }
  bool PastDeadline() const { return Clock::now() >= until_; }

 private:
  bool Grow() {
    if (text_.capacity() >= cap_) return false;
    size_t next = std::max(text_.capacity() * 2, kFirstOutput);
    if (next > cap_ / 2) next = cap_;
    text_.reserve(next);
    return true;
  }

  std::string& text_;
  const Clock::time_point until_;
  size_t cap_ = 0;
};

lwFailure PastDeadline() {
  return lwFail(lwNetError::ReadTimeout, "the body was not decoded by the deadline",
                boost::asio::error::timed_out);
}

lwFailure OverLimit(uint64_t limit) {
  return lwFail(lwNetError::BodyTooLarge,
                "the decoded body is over the limit of " + std::to_string(limit) + " bytes");
}

lwFailure Corrupt(std::string_view name, std::string_view why) {
  return lwFail(lwNetError::MalformedResponse,
                "the " + std::string(name) + " body cannot be decoded: " + std::string(why));
}

bool IsGzipMember(std::string_view rest) {
  return rest.size() >= 2 && static_cast<unsigned char>(rest[0]) == 0x1f &&
         static_cast<unsigned char>(rest[1]) == 0x8b;
}

// The first buffer for an inflated body: the gzip trailer's size when it is believable.
size_t FirstSize(Coding coding, std::string_view encoded, uint64_t limit) {
  uint64_t guess = encoded.size() * uint64_t{4};
  if (coding == Coding::Gzip && encoded.size() >= 18) {
    const auto* end = reinterpret_cast<const unsigned char*>(encoded.data() + encoded.size());
    const uint64_t stated = end[-4] | (end[-3] << 8) | (end[-2] << 16) | (uint64_t{end[-1]} << 24);
    if (stated <= encoded.size() * kLargestRatio) guess = stated + 1;
  }
  return static_cast<size_t>(std::min<uint64_t>({std::max<uint64_t>(guess, kFirstOutput), limit + 1,
                                                 SIZE_MAX - 1}));
}

// One zlib stream (gzip members one after another, or a deflate stream in zlib's wrapper or,
// as some servers send it, bare).
lwFailure Inflate(Coding coding, std::string_view encoded, uint64_t limit, std::string& decoded,
                  Clock::time_point until) {
  const char* name = coding == Coding::Gzip ? "gzip" : "deflate";
  bool bare = false;
  for (;;) {
    z_stream stream{};
    const int windowBits = coding == Coding::Gzip ? 16 + MAX_WBITS : bare ? -MAX_WBITS : MAX_WBITS;
    if (inflateInit2(&stream, windowBits) != Z_OK) throw std::bad_alloc();
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    Output output(decoded, limit, FirstSize(coding, encoded, limit), until);
    std::string_view rest = encoded;
    bool ended = false;
    for (;;) {
      if (output.PastDeadline()) return PastDeadline();
      int status = Z_OK;
      const bool hadRoom = output.Append([&](unsigned char* room, size_t size) {
        const size_t piece = std::min(rest.size(), kPiece);
        stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(rest.data()));
        stream.avail_in = static_cast<uInt>(piece);
        stream.next_out = room;
        stream.avail_out = static_cast<uInt>(size);
        status = inflate(&stream, Z_NO_FLUSH);
        rest.remove_prefix(piece - stream.avail_in);
        return size - stream.avail_out;
      });
      if (!hadRoom) return OverLimit(limit);
      if (status == Z_STREAM_END) {
        // A gzip body may hold several members one after another.
        if (coding == Coding::Gzip && IsGzipMember(rest)) {
          inflateReset(&stream);
          continue;
        }
        ended = true;
        break;
      }
      if (status == Z_DATA_ERROR && coding == Coding::Deflate && !bare && stream.total_out == 0)
        break;  // not in zlib's wrapper: try it bare
      if (status == Z_MEM_ERROR) throw std::bad_alloc();
      if (status == Z_NEED_DICT) return Corrupt(name, "it needs a preset dictionary");
      if (status == Z_DATA_ERROR) return Corrupt(name, stream.msg ? stream.msg : "corrupt data");
      if (output.OverLimit()) return OverLimit(limit);
      // All input taken and room left over: the stream wants bytes the body does not have.
      if (rest.empty() && stream.avail_out > 0) return Corrupt(name, "the stream ends early");
    }
    if (!ended) {
      bare = true;
      continue;
    }
    if (output.OverLimit()) return OverLimit(limit);
    if (!rest.empty()) return Corrupt(name, "bytes after the end of the stream");
    return {};
  }
}

lwFailure Unbrotli(std::string_view encoded, uint64_t limit, std::string& decoded,
                   Clock::time_point until) {
  const std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) throw std::bad_alloc();
  Output output(decoded, limit, FirstSize(Coding::Brotli, encoded, limit), until);
  size_t availableIn = encoded.size();
  const auto* nextIn = reinterpret_cast<const uint8_t*>(encoded.data());
  for (;;) {
    if (output.PastDeadline()) return PastDeadline();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
    const bool hadRoom = output.Append([&](unsigned char* room, size_t size) {
      size_t availableOut = size;
      result = BrotliDecoderDecompressStream(state.get(), &availableIn, &nextIn, &availableOut,
                                             &room, nullptr);
      return size - availableOut;
    });
    if (!hadRoom) return OverLimit(limit);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return Corrupt("br", "the stream ends early");
    if (result == BROTLI_DECODER_RESULT_ERROR)
      return Corrupt("br", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
  if (output.OverLimit()) return OverLimit(limit);
  if (availableIn > 0) return Corrupt("br", "bytes after the end of the stream");
  return {};
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The codings in the order they were applied; a failure for a name not known or too many.
lwFailure ParseCodings(std::string_view field, std::vector<Coding>& codings) {
  while (!field.empty()) {
    const auto comma = field.find(',');
    const std::string_view name = Trimmed(field.substr(0, comma));
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    if (name.empty() || beast::iequals(name, "identity")) continue;
    if (codings.size() == lwContentDecoder::kCodingLimit)
      return lwFail(lwNetError::MalformedResponse,
                    "more than " + std::to_string(lwContentDecoder::kCodingLimit) + " content codings");
    if (beast::iequals(name, "gzip") || beast::iequals(name, "x-gzip"))
      codings.push_back(Coding::Gzip);
    else if (beast::iequals(name, "deflate"))
      codings.push_back(Coding::Deflate);
    else if (beast::iequals(name, "br"))
      codings.push_back(Coding::Brotli);
    else
      return lwFail(lwNetError::MalformedResponse,
                    "the content coding \"" + std::string(name.substr(0, 64)) +
                        "\" is not one of " + std::string(lwContentDecoder::kAccepted));
  }
  return {};
}

}  // namespace

lwFailure lwContentDecoder::Decode(std::string_view codings, std::string_view encoded,
                                   uint64_t limit, std::string& decoded, Clock::time_point until) {
  std::vector<Coding> stages;
  if (auto failure = ParseCodings(codings, stages)) return failure;
  decoded.clear();
  if (stages.empty() || encoded.empty()) {
    // Nothing to undo (an empty body stays empty whatever it claims to be coded with).
    if (encoded.size() > limit) return OverLimit(limit);
    decoded.assign(encoded);
    return {};
  }
  // Each stage reads the one before it: the body itself first, then the previous output.
  std::string stage;
  std::string_view input = encoded;
  for (auto coding = stages.rbegin(); coding != stages.rend(); ++coding) {
    std::string next;
    const lwFailure failure = *coding == Coding::Brotli ? Unbrotli(input, limit, next, until)
                                                        : Inflate(*coding, input, limit, next, until);
    if (failure) return failure;
    stage.swap(next);
    input = stage;
  }
  decoded.swap(stage);
  return {};
}

}  // namespace lw::detail
