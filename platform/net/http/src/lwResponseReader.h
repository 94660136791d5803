// The one reader of HTTP responses, shared by lwHTTPClient and lwHTTPResponse::Recv: Beast's
// parser fed from a byte source with a large buffer, the body kept in one string.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "lwByteSource.h"
#include "lwErrorState.h"
#include "lwHTTPResponse.h"
#include "lwLimits.h"
#include "lwPageFaulter.h"

namespace lw::detail {

struct lwReadLimits {
  uint32_t headerLimit = kDefaultHeaderLimit;
  uint64_t bodyLimit = kDefaultBodyLimit;
  std::chrono::milliseconds readTimeout = kDefaultIoTimeout;  // only for messages
  bool answersHead = false;  // the response to a HEAD request: a head without a body
  // Undo the body's Content-Encoding (the body limit then bounds the decoded size), by the
  // deadline (past it: ReadTimeout, the message still counting as whole).
  bool decodeContent = false;
  Clock::time_point decodeBy = Clock::time_point::max();
  // Where the body goes as it arrives, instead of into the response's Content (the body limit
  // then bounds only a body that must be decoded first); a failure it returns ends the read.
  const std::function<lwFailure(std::string_view)>* sink = nullptr;
  // Called once the final response's head is whole, before any of its body (the fields and
  // StatusCode are set); a failure it returns ends the read.
  const std::function<lwFailure(const lwHTTPResponse&)>* onHead = nullptr;
  // Threads that fault in a large body's pages ahead of the read (lwPageFaulter); 0: none.
  int prefaultThreads = lwPrefaultThreads();
};

struct lwReadResult {
  lwFailure failure;
  bool keepAlive = false;        // the connection may carry another request
  bool nothingReceived = false;  // failed before the first byte of the response
  bool undecodable = false;      // the message was whole; its Content-Encoding was not undone
};

class lwResponseReader {
 public:
  // Bytes asked of the source per read: large, so that a big body takes few system calls.
  static constexpr size_t kReadChunk = 1 << 20;

  // Reads one whole response into out (1xx interim responses are skipped). Bytes that follow
  // it stay in the buffer.
  static lwReadResult Read(lwByteSource& source, beast::flat_buffer& buffer,
                           const lwReadLimits& limits, lwHTTPResponse& out);

  // The response's field list, which the reader fills.
  static lwHTTPResponse::Fields& FieldsOf(lwHTTPResponse& response) { return response.fields_; }
};

}  // namespace lw::detail
