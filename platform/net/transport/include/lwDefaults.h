// The library's default time-outs and size limits, each defined once, one name per value.
// The public classes' constants (lwHTTPClient::kDefaultReadTimeout, lwSocket::kDefaultIoTimeout,
// lwFTPClient::kDefaultTimeout, lwWebSocket::kSendTimeout, lwServerOptions::kDefaultReadTimeout,
// ...) are aliases of these; internal limits that callers cannot change live beside these in the
// library's own lwLimits.h.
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
// The server's longest wait for the next bytes of a request.
inline constexpr std::chrono::milliseconds kDefaultServerReadTimeout{10000};
// The server's longest wait for a client to take more bytes of a response.
inline constexpr std::chrono::milliseconds kDefaultServerWriteTimeout{30000};
// Redirects an HTTP client follows for one request (when it follows them at all).
inline constexpr int kDefaultRedirectLimit = 10;
// A WebSocket's wait for the peer's answer to its close frame.
inline constexpr std::chrono::milliseconds kDefaultWebSocketCloseTimeout{5000};
// A WebSocket's non-blocking receive wait.
inline constexpr std::chrono::milliseconds kDefaultWebSocketNonBlockingWait{3000};
// The largest message a WebSocket takes from the peer (16 MiB).
inline constexpr uint64_t kDefaultWebSocketMessageLimit = uint64_t{16} << 20;

}  // namespace lw
