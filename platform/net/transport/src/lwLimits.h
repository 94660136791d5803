// Every time-out and size limit the library applies, in one place: the public defaults of
// lwDefaults.h and the internal limits no caller changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "lwDefaults.h"

namespace lw::detail {

using lw::kDefaultBodyLimit;
using lw::kDefaultConnectTimeout;
using lw::kDefaultHeaderLimit;
using lw::kDefaultIoTimeout;
using lw::kDefaultRedirectLimit;

// One line of a line protocol (an FTP reply line), without its CRLF.
inline constexpr size_t kLineLimit = 8 * 1024;

// Chunked framing of a response body: each chunk-size line (extensions included), and the
// trailer section (the last chunk's line included), must fit in this many bytes.
inline constexpr size_t kChunkFramingLimit = 64 * 1024;
// Interim (1xx) responses before the final one.
inline constexpr int kInterimResponseLimit = 16;
// A body's buffer starts at most this big, whatever length the head announces; once that
// much has arrived, it takes the announced length at once.
inline constexpr size_t kBodyFirstReserve = size_t{1} << 20;  // 1 MiB

// A body of at least this announced length has its pages faulted in by a second thread, at
// most kPrefaultAhead past what has arrived (so memory still follows what arrives).
inline constexpr size_t kPrefaultFrom = size_t{16} << 20;   // 16 MiB
inline constexpr size_t kPrefaultAhead = size_t{32} << 20;  // 32 MiB
// The most threads that fault them in (fewer where the process may use fewer CPUs, none where
// it may use fewer than 3: lwPrefaultThreads): a virtual machine whose host backs fresh pages
// lazily clears them at a few hundred MiB/s a core, slower than a body over loopback arrives.
inline constexpr int kPrefaultThreads = 3;

// Name lookups running at once. A lookup abandoned at its deadline keeps its thread until
// the system resolver gives up; new lookups wait (within their own deadline) for a free one.
inline constexpr int kLookupThreadLimit = 8;
// The longest host name looked up (DNS allows 253 characters).
inline constexpr size_t kHostNameLimit = 255;

}  // namespace lw::detail
