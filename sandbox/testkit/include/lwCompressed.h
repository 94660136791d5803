// Compressed bodies for tests of content decoding, made with zlib and libbrotli's encoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lwtest {

std::string Gzip(std::string_view bytes);
// deflate in zlib's wrapper (RFC 1950), or bare (RFC 1951) as some servers send it.
std::string Deflate(std::string_view bytes, bool bare = false);
// A WebSocket message compressed as permessage-deflate carries it (RFC 7692 7.2.1): bare
// deflate ended by a sync flush, without the flush's final 00 00 FF FF.
std::string PerMessageDeflate(std::string_view bytes);
std::string Brotli(std::string_view bytes);

// A gzip body that inflates to `members` times 1 MiB of zeros, about 1 KiB per MiB: one
// member repeated, as gzip allows.
std::string GzipBomb(std::size_t members);

// Readable text that compresses well, `size` bytes: numbered lines of words.
std::string CompressibleText(std::size_t size);

}  // namespace lwtest
