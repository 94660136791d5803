// The one reader of HTTP responses, shared by lwHTTPClient and lwHTTPResponse::Recv: Beast's
// parser fed from a byte source with a large buffer, the body kept in one string.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>

#include "lwConnection.h"
#include "lwErrorState.h"
#include "lwHTTPResponse.h"

struct lwReadLimits {
  uint32_t headerLimit = 64 * 1024;
  uint64_t bodyLimit = uint64_t{1} << 30;
  std::chrono::milliseconds readTimeout{30000};  // only for messages; the source enforces it
  bool answersHead = false;  // the response to a HEAD request: a head without a body
};

struct lwReadResult {
  lwFailure failure;
  bool keepAlive = false;        // the connection may carry another request
  bool nothingReceived = false;  // failed before the first byte of the response
};

class lwResponseReader {
 public:
  // Bytes asked of the source per read: large, so that a big body takes few system calls.
  static constexpr size_t kReadChunk = 1 << 20;

  // Reads one whole response into out (1xx interim responses are skipped). Bytes that follow
  // it stay in the buffer.
  static lwReadResult Read(lwByteSource& source, beast::flat_buffer& buffer,
                           const lwReadLimits& limits, lwHTTPResponse& out);
};
