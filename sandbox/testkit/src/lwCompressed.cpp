/*
 * Produces compressed bodies for the test servers: gzip, zlib or bare deflate, WebSocket message
 * payloads, Brotli and a gzip bomb, plus repeatable text to compress. The zlib formats share one
 * helper that compresses the whole input in a single call. A compressor that fails throws
 * std::runtime_error, so no caller gets a partial result.
 */
#include "lwCompressed.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <stdexcept>

namespace lwtest {
namespace {

// Z_FINISH ends the stream with a final block; Z_SYNC_FLUSH leaves it open, ended by an empty
// stored block (00 00 FF FF).
std::string Zlib(std::string_view bytes, int windowBits, int flush = Z_FINISH) {
  z_stream stream{};
  // windowBits also picks the wrapping: 15 (MAX_WBITS) gives a zlib header and trailer, -15 bare
  // deflate, and 16 + 15 = 31 gzip.
  if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound() covers a finished stream, and the 16 spare bytes leave room for the block a
  // sync flush adds. With that much space one deflate() call takes all the input.
  std::string out(deflateBound(&stream, bytes.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, flush);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Checked after deflateEnd(), so the throw leaks no zlib state. A finished stream reports
  // Z_STREAM_END, a flushed one Z_OK.
  if (status != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string Gzip(std::string_view bytes) { return Zlib(bytes, 16 + MAX_WBITS); }

std::string Deflate(std::string_view bytes, bool bare) {
  return Zlib(bytes, bare ? -MAX_WBITS : MAX_WBITS);
}

// A WebSocket sender leaves out the closing 00 00 FF FF and the receiver puts it back. Empty input
// compresses to 00 00 00 FF FF and so leaves a single 00.
std::string PerMessageDeflate(std::string_view bytes) {
  std::string out = Zlib(bytes, -MAX_WBITS, Z_SYNC_FLUSH);
  if (out.size() >= 4) out.resize(out.size() - 4);
  return out;
}

std::string Brotli(std::string_view bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size ? size : 64, '\0');
  // Goes in as the room available and comes back as the length written, which the resize below
  // uses.
  size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("BrotliEncoderCompress");
  out.resize(size);
  return out;
}

// A gzip file may consist of several members in a row, so one compressed MiB of zeros is repeated
// instead of compressing the full size: members = 100 unpacks to 100 MiB.
std::string GzipBomb(std::size_t members) {
  const std::string member = Zlib(std::string(std::size_t{1} << 20, '\0'), 16 + MAX_WBITS);
  std::string bomb;
  bomb.reserve(member.size() * members);
  for (std::size_t i = 0; i < members; ++i) bomb += member;
  return bomb;
}

std::string CompressibleText(std::size_t size) {
  static constexpr const char* kWords[] = {"loom", "wire", "thread", "shuttle", "warp", "weft",
                                           "spindle", "bobbin", "heddle", "reed"};
  std::string text;
  text.reserve(size + 64);
  for (std::size_t line = 0; text.size() < size; ++line) {
    text += std::to_string(line) + ":";
    for (std::size_t word = 0; word < 8; ++word) {
      text += ' ';
      text += kWords[(line * 7 + word * 3) % 10];
    }
    text += '\n';
  }
  text.resize(size);
  return text;
}

}  // namespace lwtest
