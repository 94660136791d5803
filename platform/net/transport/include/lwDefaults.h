// The library's default time-outs and size limits, each defined once. Public headers name
// them (lwHTTPClient::kDefaultReadTimeout, lwSocket::kDefaultIoTimeout, ...); internal limits
// that callers cannot change live beside these in the library's own lwLimits.h.
#pragma once

#include <chrono>
#include <cstdint>

namespace lw {

// From the start of name resolution to a ready connection, TLS handshake included.
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};
// The longest wait for the next bytes from a peer, or for a peer to take what is sent.
inline constexpr std::chrono::milliseconds kDefaultIoTimeout{30000};
// A response's start line and header fields together.
inline constexpr uint32_t kDefaultHeaderLimit = 64 * 1024;
// A response body (after chunked framing is removed).
inline constexpr uint64_t kDefaultBodyLimit = uint64_t{1} << 30;  // 1 GiB
// Redirects an HTTP client follows for one request (when it follows them at all).
inline constexpr int kDefaultRedirectLimit = 10;

}  // namespace lw
