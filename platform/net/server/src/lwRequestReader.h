// The server's reader of HTTP/1.1 requests, without any socket: bytes go in as they arrive, a
// whole request or a refusal comes out. It holds every framing rule that keeps one request from
// being read as another (RFC 9112), and bounds what it buffers: the head by the header limit,
// the body by the body limit, each chunk-size line and the trailer section by the framing
// limit. Shared by the connections, the wire-table tests and the fuzz harness.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lwServerOptions.h"
#include "lwServerRequest.h"

namespace lw::detail {

class RequestReader {
 public:
  // A chunk-size line (extensions included) and the trailer section may each be this long.
  static constexpr std::size_t kFramingLimit = 64 * 1024;

  enum class State { Head, Body, Done, Refused };

  explicit RequestReader(const lwServerOptions& options);

  // Ready for the next request of the connection; keeps the buffers' capacity.
  void Reset();

  // Takes bytes of the connection; returns how many belong to this request. Fewer than given
  // only once it is Done or Refused: the rest is the start of the next request.
  std::size_t Feed(std::string_view bytes);

  State Current() const { return state_; }
  // No byte of this request has arrived yet (empty lines before it do not count).
  bool NothingReceived() const { return !started_; }
  // Once the head is in (Body or Done): what it says. An HTTP/1.1 client's Expect: 100-continue.
  bool ExpectsContinue() const { return expectsContinue_; }
  bool KeepAlive() const { return keepAlive_; }
  unsigned Version() const { return head_.version(); }
  std::string_view Method() const { return head_.method_string(); }
  std::string_view Target() const { return target_; }

  // When Refused: the status to answer (400, 413, 431, 501) and a sentence for the page.
  int RefusalStatus() const { return refusalStatus_; }
  const std::string& RefusalReason() const { return refusalReason_; }

  // When Done: the request as plug-ins see it; the body is moved out.
  lwServerRequest TakeRequest(const std::string& remoteAddress);

 private:
  enum class BodyStep { SizeLine, Data, DataEnd, Trailer };

  std::size_t FeedHead(std::string_view bytes);
  std::size_t FeedBody(std::string_view bytes);
  std::size_t FeedChunked(std::string_view bytes);
  // Checks the complete head in pending_ and decides how the body is framed.
  void TakeHead(std::size_t headLength);
  bool ChunkSizeLine(std::string_view line);
  void Refuse(int status, std::string reason);

  const lwServerOptions& options_;
  State state_ = State::Head;
  bool started_ = false;
  std::string pending_;  // the head so far; in a chunked body the line being read
  boost::beast::http::request<boost::beast::http::empty_body> head_;
  std::string target_;  // in origin form: an absolute-form target loses its scheme and host
  std::string body_;
  bool chunked_ = false;
  bool expectsContinue_ = false;
  bool keepAlive_ = false;
  uint64_t remaining_ = 0;  // of the body (Content-Length) or of the current chunk
  BodyStep step_ = BodyStep::SizeLine;
  std::size_t skipped_ = 0;      // empty lines before the request line
  std::size_t trailerSize_ = 0;  // of the trailer lines taken so far
  int refusalStatus_ = 0;
  std::string refusalReason_;
};

}  // namespace lw::detail
