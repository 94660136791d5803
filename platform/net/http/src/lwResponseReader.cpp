// One HTTP response read from a byte source through Beast's parser, with the limits Beast
// leaves to its caller: the whole head (interim responses included) within the read time-out,
// a cap on interim responses, a status code from 100 to 599, and bounded chunked framing.
#include "lwResponseReader.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <optional>
#include <string_view>

#include "lwReadFailure.h"
#include "lwContentDecoder.h"
#include "lwPageFaulter.h"
#include "lwStringBody.h"
#include "lwStringFill.h"

namespace lw::detail {

namespace http = boost::beast::http;

namespace {

using Parser = http::response_parser<lwStringBody>;

lwFailure ParseFailure(const error_code& ec, const lwReadLimits& limits) {
  if (ec == http::error::header_limit)
    return lwFail(lwNetError::HeaderTooLarge,
                  "over " + std::to_string(limits.headerLimit) + " bytes", ec);
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow)
    return lwFail(lwNetError::BodyTooLarge,
                  "over the limit of " + std::to_string(limits.bodyLimit) + " bytes", ec);
  if (ec == http::error::partial_message)
    return lwFail(lwNetError::ClosedEarly, "the peer closed the connection mid-response", ec);
  return lwFail(lwNetError::MalformedResponse, ec.message(), ec);
}

// 1xx responses other than 101 announce the real response; they carry no body.
bool IsInterim(const Parser& parser) {
  const unsigned status = parser.get().result_int();
  return status >= 100 && status < 200 && status != 101;
}

// The start line as delivered: the bytes before the first CRLF of the response.
std::string StartLineOf(std::string_view head) {
  const auto end = head.find("\r\n");
  return std::string(head.substr(0, end));
}

// The state of one Read: the parser of the response being read (a new one after each interim
// response) and what is known of the bytes so far.
class ResponseRead {
 public:
  ResponseRead(lwByteSource& source, beast::flat_buffer& buffer, const lwReadLimits& limits,
               lwHTTPResponse& out)
      : source_(source),
        buffer_(buffer),
        limits_(limits),
        out_(out),
        headDeadline_(Clock::now() + limits.readTimeout),
        anyBytes_(buffer.size() > 0) {}

  lwReadResult Run();
  Parser& Message() { return *parser_; }
  int64_t WireBytes() const { return wireBytes_; }

 private:
  enum class Fed { More, Again, Done, Failed };

  void StartParser();
  Fed Feed();
  lwFailure CheckHead();
  bool CanReadBodyDirectly() const;
  lwReadResult ReadBodyDirectly();
  lwReadResult ReadBodyToSink();
  lwReadResult BodyCut(const error_code& ec);
  // Hands what the parser put in the body to the sink (when the body streams to one).
  bool Drain();
  bool Receive();
  lwReadResult Failed(lwFailure failure, bool nothingReceived = false) {
    lwReadResult result;
    result.failure = std::move(failure);
    result.nothingReceived = nothingReceived;
    return result;
  }

  lwByteSource& source_;
  beast::flat_buffer& buffer_;
  const lwReadLimits& limits_;
  lwHTTPResponse& out_;
  const Clock::time_point headDeadline_;

  std::optional<Parser> parser_;
  bool headSeen_ = false;  // the current parser's head is complete and checked
  int interims_ = 0;
  bool anyBytes_;
  int64_t wireBytes_ = 0;
  bool endOfStream_ = false;
  bool streaming_ = false;  // the final response's body goes to the sink as it arrives
  lwFailure failure_;
};

void ResponseRead::StartParser() {
  parser_.emplace();
  parser_->header_limit(limits_.headerLimit);
  parser_->body_limit(limits_.bodyLimit);
  // Not eager in the head: the parser stops after it, so that the framing window applies to
  // everything after a chunked head.
  parser_->eager(false);
  parser_->skip(limits_.answersHead);
  headSeen_ = false;
  out_.StartLine.clear();
}

lwFailure ResponseRead::CheckHead() {
  const unsigned status = parser_->get().result_int();
  if (status < 100 || status > 599)
    return lwFail(lwNetError::MalformedResponse,
                  "status code " + std::to_string(status) + " is outside 100 to 599");
  // The head's fields are taken now: trailer fields, which the parser adds to the same
  // message later, never change what the head said (Content-Type, Last-Modified, cookies).
  const auto& message = parser_->get();
  auto& fields = lwResponseReader::FieldsOf(out_);
  fields.clear();
  fields.reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message)
    fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  if (status >= 200 || status == 101) {
    out_.StatusCode = static_cast<int>(status);
    if (limits_.onHead)
      if (auto failure = (*limits_.onHead)(out_)) return failure;
    // A body to be decoded is decoded whole, then handed to the sink.
    const auto codings = out_.Header("Content-Encoding");
    streaming_ = limits_.sink && !(limits_.decodeContent && codings && !codings->empty() &&
                                   !boost::beast::iequals(*codings, "identity"));
    if (streaming_) {
      // The parser appends each piece to the body, which the sink empties after each: room
      // for the largest piece keeps the body from taking the announced length at once.
      parser_->get().body().reserve(2 * lwResponseReader::kReadChunk + kChunkFramingLimit);
    }
  }
  return {};
}

bool ResponseRead::Drain() {
  std::string& body = parser_->get().body();
  if (!streaming_ || body.empty()) return true;
  failure_ = (*limits_.sink)(body);
  body.clear();
  return !failure_;
}

// Hands the buffered bytes to the parser. In a chunked body the parser gets at most the
// framing limit at once: it buffers a chunk-size line or the trailer section whole, so what it
// cannot finish within that window is over the limit.
ResponseRead::Fed ResponseRead::Feed() {
  asio::const_buffer data = buffer_.data();
  const bool framed = parser_->is_header_done() && parser_->chunked();
  if (framed && data.size() > kChunkFramingLimit)
    data = asio::const_buffer(data.data(), kChunkFramingLimit);

  error_code ec;
  const size_t used = parser_->put(data, ec);
  if (used > 0 && out_.StartLine.empty() && !headSeen_)
    out_.StartLine = StartLineOf(std::string_view(static_cast<const char*>(data.data()), used));
  buffer_.consume(used);
  wireBytes_ += static_cast<int64_t>(used);
  if (!Drain()) return Fed::Failed;
  if (ec && ec != http::error::need_more) {
    failure_ = ParseFailure(ec, limits_);
    return Fed::Failed;
  }
  if (parser_->is_header_done() && !headSeen_) {
    headSeen_ = true;
    if ((failure_ = CheckHead())) return Fed::Failed;
    if (streaming_) parser_->body_limit(boost::none);
    parser_->eager(true);
  }
  if (parser_->is_done() && IsInterim(*parser_)) {
    if (++interims_ > kInterimResponseLimit) {
      failure_ = lwFail(lwNetError::MalformedResponse,
                        "more than " + std::to_string(kInterimResponseLimit) +
                            " interim (1xx) responses");
      return Fed::Failed;
    }
    StartParser();
    return Fed::Again;
  }
  if (parser_->is_done()) return Fed::Done;
  if (!ec && used > 0 && buffer_.size() > 0) return Fed::Again;
  if (framed && used == 0 && buffer_.size() >= kChunkFramingLimit) {
    failure_ = lwFail(lwNetError::FramingTooLarge,
                      "a chunk-size line or the trailer section is over " +
                          std::to_string(kChunkFramingLimit) + " bytes");
    return Fed::Failed;
  }
  return Fed::More;
}

// Reads more bytes into the buffer; false with failure_ set when none came.
bool ResponseRead::Receive() {
  error_code ec;
  const bool inHead = !parser_->is_header_done();
  const auto space = buffer_.prepare(lwResponseReader::kReadChunk);
  const size_t got = inHead ? source_.ReadSomeBefore(space, headDeadline_, ec)
                            : source_.ReadSome(space, ec);
  buffer_.commit(got);
  if (got > 0) {
    anyBytes_ = true;
    return true;
  }
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
    // Many servers close a TLS connection without close_notify; the parser still decides
    // whether the response was whole (a length or chunked framing must be complete).
    endOfStream_ = true;
    return true;
  }
  if (inHead && anyBytes_ && ec == beast::error::timeout && Clock::now() >= headDeadline_)
    failure_ = lwFail(lwNetError::ReadTimeout,
                      "response head not complete within " + lwDurationText(limits_.readTimeout),
                      ec);
  else
    failure_ = lwReadFailure(ec ? ec : asio::error::eof, limits_.readTimeout);
  return false;
}

// A body framed by its Content-Length, with nothing of it left in the buffer, is read from
// the source straight into the body's string: no copy from the read buffer, no parser.
bool ResponseRead::CanReadBodyDirectly() const {
  if (!headSeen_ || parser_->is_done() || parser_->chunked() || buffer_.size() > 0) return false;
  const auto remaining = parser_->content_length_remaining();
  return remaining && *remaining > 0;
}

// A read of the body that got nothing: the peer closed early, or the read failed.
lwReadResult ResponseRead::BodyCut(const error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
    return Failed(lwFail(lwNetError::ClosedEarly, "the peer closed the connection mid-response",
                         http::error::partial_message));
  return Failed(lwReadFailure(ec ? ec : asio::error::eof, limits_.readTimeout));
}

// The same for a body that goes to the sink: read in pieces of kReadChunk, each handed on.
lwReadResult ResponseRead::ReadBodyToSink() {
  std::string& body = parser_->get().body();
  uint64_t remaining = *parser_->content_length_remaining();
  body.clear();
  body.reserve(lwResponseReader::kReadChunk);
  while (remaining > 0) {
    const size_t room = static_cast<size_t>(std::min<uint64_t>(remaining, lwResponseReader::kReadChunk));
    error_code ec;
    const size_t got = lwReadOnto(body, room, source_, ec);
    wireBytes_ += static_cast<int64_t>(got);
    remaining -= got;
    if (got > 0) {
      if (!Drain()) return Failed(failure_);
      continue;
    }
    return BodyCut(ec);
  }
  lwReadResult result;
  result.keepAlive = parser_->keep_alive();
  return result;
}

lwReadResult ResponseRead::ReadBodyDirectly() {
  if (streaming_) return ReadBodyToSink();
  std::string& body = parser_->get().body();
  uint64_t remaining = *parser_->content_length_remaining();
  const size_t total = body.size() + static_cast<size_t>(remaining);
  std::optional<lwPageFaulter> faulter;
  while (remaining > 0) {
    if (body.size() == body.capacity()) {
      // What has arrived has filled the first reservation: take the announced length at once.
      body.reserve(total);
      lwAdviseLargeBuffer(body.data(), body.capacity());
      if (total >= kPrefaultFrom && !faulter && limits_.prefaultThreads > 0)
        faulter.emplace(body.data(), total, kPrefaultAhead, limits_.prefaultThreads);
    }
    // A read at a time of at most kReadChunk, so that the page faulter hears of the progress
    // often enough to stay ahead.
    const size_t room = static_cast<size_t>(std::min<uint64_t>(
        {remaining, body.capacity() - body.size(), lwResponseReader::kReadChunk}));
    error_code ec;
    const size_t got = lwReadOnto(body, room, source_, ec);
    if (faulter) faulter->Filled(body.size());
    wireBytes_ += static_cast<int64_t>(got);
    remaining -= got;
    if (got > 0) continue;
    return BodyCut(ec);
  }
  lwReadResult result;
  result.keepAlive = parser_->keep_alive();
  return result;
}

lwReadResult ResponseRead::Run() {
  StartParser();
  while (!parser_->is_done()) {
    if (buffer_.size() > 0) {
      const Fed fed = Feed();
      if (fed == Fed::Failed) return Failed(failure_);
      if (fed == Fed::Done) break;
      if (fed == Fed::Again) continue;
    }
    if (CanReadBodyDirectly()) return ReadBodyDirectly();
    if (endOfStream_) {
      if (!parser_->got_some())
        return Failed(lwFail(lwNetError::ClosedEarly,
                             "the peer closed the connection without answering",
                             asio::error::eof),
                      !anyBytes_);
      error_code ec;
      parser_->put_eof(ec);
      if (ec) return Failed(ParseFailure(ec, limits_));
      break;  // a body delimited by the close
    }
    if (!Receive()) return Failed(failure_, !anyBytes_);
  }
  lwReadResult result;
  result.keepAlive = !endOfStream_ && parser_->keep_alive();
  return result;
}

}  // namespace

lwReadResult lwResponseReader::Read(lwByteSource& source, beast::flat_buffer& buffer,
                                    const lwReadLimits& limits, lwHTTPResponse& out) {
  out.StatusCode = 0;
  out.StartLine.clear();
  out.Version.clear();
  out.BytesReceived = 0;
  out.Content.clear();
  out.EncodedLength = 0;
  out.fields_.clear();

  ResponseRead read(source, buffer, limits, out);
  lwReadResult result = read.Run();
  if (result.failure) {
    out.fields_.clear();
    return result;
  }
  out.StatusCode = static_cast<int>(read.Message().get().result_int());
  out.Version = read.Message().get().version() == 10 ? "1.0" : "1.1";
  out.BytesReceived = read.WireBytes();
  out.Content = std::move(read.Message().release().body());
  out.EncodedLength = static_cast<int64_t>(out.Content.size());
  if (limits.decodeContent && !out.Content.empty()) {
    if (const auto codings = out.Header("Content-Encoding")) {
      std::string decoded;
      if (auto failure = lwContentDecoder::Decode(*codings, out.Content, limits.bodyLimit, decoded,
                                                   limits.decodeBy)) {
        out.Content.clear();
        result.failure = std::move(failure);
        result.undecodable = true;
        return result;
      }
      out.Content.swap(decoded);
    }
  }
  if (limits.sink && !out.Content.empty() && out.StatusCode >= 200) {
    // A decoded body, given to the sink whole.
    result.failure = (*limits.sink)(out.Content);
    out.Content.clear();
    if (result.failure) out.fields_.clear();
  }
  return result;
}

}  // namespace lw::detail
