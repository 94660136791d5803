// Unpredictable values: for the HTTP client (Digest client nonces, multipart boundaries) and
// for the WebSocket client, from OpenSSL's random generator: frame masks
// (RFC 6455 5.3: a peer or a proxy must not be able to predict them) and handshake keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lw::detail {

// A masking key, never 0. Throws std::runtime_error when the generator fails.
uint32_t lwRandomMask();
// A Sec-WebSocket-Key value: 16 random bytes in base64 (24 characters). Throws as above.
std::string lwRandomHandshakeKey();
// `bytes` random bytes as lower-case hex. Throws as above.
std::string lwRandomHex(size_t bytes);

}  // namespace lw::detail
