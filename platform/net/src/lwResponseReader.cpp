/*
 * Turns bytes from a source into one complete HTTP response, or into a failure that says why there
 * is none. A loop feeds the caller's buffer to a Beast parser and reads more only when the parser
 * can make no further progress; interim responses restart the parser on the bytes that remain. The
 * end of the stream is left to the parser to judge, since it may complete a body or cut it short.
 * Status, fields and body are copied or moved out only after the message is whole.
 */
#include "lwResponseReader.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <optional>
#include <string_view>

#include "lwConnectSteps.h"
#include "lwStringBody.h"

namespace lw::detail {

namespace http = boost::beast::http;

namespace {

using Parser = http::response_parser<lwStringBody>;

lwFailure ParseFailure(const error_code& ec, const lwReadLimits& limits) {
  if (ec == http::error::header_limit)
    return lwFail(lwNetError::HeaderTooLarge,
                  "over " + std::to_string(limits.headerLimit) + " bytes", ec);
  // buffer_overflow comes from lwStringBody, when a body is larger than a string can hold; callers
  // see it as the same error as the configured limit.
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
  // Without a CRLF, find returns npos and substr keeps the whole text.
  const auto end = head.find("\r\n");
  return std::string(head.substr(0, end));
}

}  // namespace

// The output is cleared first, so nothing of an earlier response survives. After a failure
// StartLine may already be set while StatusCode is still 0.
lwReadResult lwResponseReader::Read(lwByteSource& source, beast::flat_buffer& buffer,
                                    const lwReadLimits& limits, lwHTTPResponse& out) {
  out.StatusCode = 0;
  out.StartLine.clear();
  out.BytesReceived = 0;
  out.Content.clear();
  out.fields_.clear();
  lwReadResult result;

  std::optional<Parser> parser;
  // A Beast parser handles one message, so each response, interim or final, needs a new one with
  // the limits set again.
  const auto startParser = [&] {
    parser.emplace();
    parser->header_limit(limits.headerLimit);
    parser->body_limit(limits.bodyLimit);
    // Eager parsing lets one put go on from the header into the body instead of stopping between
    // them.
    parser->eager(true);
    parser->skip(limits.answersHead);
  };
  startParser();

  bool startLineSeen = false;
  bool anyBytes = buffer.size() > 0;
  int64_t wireBytes = 0;
  bool endOfStream = false;

  while (!parser->is_done()) {
    if (buffer.size() > 0) {
      error_code ec;
      const auto data = buffer.data();
      const size_t used = parser->put(data, ec);
      // The start line must be copied before consume gives up the bytes that data points to.
      if (used > 0 && !startLineSeen) {
        out.StartLine = StartLineOf(std::string_view(static_cast<const char*>(data.data()), used));
        startLineSeen = true;
      }
      buffer.consume(used);
      wireBytes += static_cast<int64_t>(used);
      if (ec && ec != http::error::need_more) {
        result.failure = ParseFailure(ec, limits);
        return result;
      }
      // For a 103 followed by a 200 in the same read, the 200 is still in the buffer and goes to
      // the new parser. wireBytes runs on, so it counts both.
      if (parser->is_done() && IsInterim(*parser)) {
        startParser();
        startLineSeen = false;
        continue;
      }
      if (parser->is_done()) break;
      // Offers the rest again only if the last put used something; otherwise the loop would spin
      // on the same bytes without reading more.
      if (!ec && used > 0 && buffer.size() > 0) continue;
    }

    if (endOfStream) {
      // After an interim response the parser is new and has seen nothing, but anyBytes is still
      // true, so nothingReceived stays false.
      if (!parser->got_some()) {
        result.nothingReceived = !anyBytes;
        result.failure =
            lwFail(lwNetError::ClosedEarly, "the peer closed the connection without answering",
                   asio::error::eof);
        return result;
      }
      error_code ec;
      // Completes a body that has no declared length; a header, length or chunk left unfinished
      // gives partial_message, reported as ClosedEarly.
      parser->put_eof(ec);
      if (ec) {
        result.failure = ParseFailure(ec, limits);
        return result;
      }
      break;  // a body delimited by the close
    }

    error_code ec;
    const size_t got = source.ReadSome(buffer.prepare(kReadChunk), ec);
    buffer.commit(got);
    if (got > 0) {
      anyBytes = true;
      continue;
    }
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      // Many servers close a TLS connection without close_notify; the parser still decides
      // whether the response was whole (a length or chunked framing must be complete).
      endOfStream = true;
      continue;
    }
    result.nothingReceived = !anyBytes;
    result.failure = lwReadFailure(ec ? ec : asio::error::eof, limits.readTimeout);
    return result;
  }

  const auto& message = parser->get();
  out.StatusCode = static_cast<int>(message.result_int());
  out.fields_.reserve(std::distance(message.begin(), message.end()));
  for (const auto& field : message)
    out.fields_.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.BytesReceived = wireBytes;
  // A connection that has reached its end cannot carry another request, whatever the header says.
  result.keepAlive = !endOfStream && parser->keep_alive();
  // release() moves the message out of the parser, so the fields and keep_alive are read before
  // it.
  out.Content = std::move(parser->release().body());
  return result;
}

}  // namespace lw::detail
