/*
 * Asks an already connected HTTP proxy for a tunnel and checks its answer. lwOpenTunnel sends the
 * CONNECT request, feeds what arrives to a header-only parser until the head is whole, then
 * accepts only a 2xx status with nothing after it. One deadline set on the stream covers the write
 * and all reads. Time-outs are reported as ConnectTimeout, other failures as ProxyFailed with the
 * proxy's name in front.
 */
#include "lwProxyTunnel.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "lwConnectSteps.h"

namespace lw::detail {

namespace http = boost::beast::http;

namespace {

lwFailure ProxyFailure(const std::string& proxyShown, const std::string& why,
                       error_code cause = {}) {
  return lwFail(lwNetError::ProxyFailed, "proxy " + proxyShown + ": " + why, cause);
}

// Printable text of the proxy's reason phrase, kept short.
std::string Shown(std::string_view text) {
  std::string shown;
  // The reason phrase is the proxy's own text: cut to 80 bytes, with control and non-ASCII bytes
  // shown as "?", it cannot break up a message or a log line.
  for (char c : text.substr(0, 80)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  return shown;
}

}  // namespace

lwFailure lwOpenTunnel(beast::tcp_stream& stream, asio::io_context& context, const std::string& authority,
                       std::string_view authorization, const std::string& proxyShown,
                       const lwDeadline& deadline) {
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!authorization.empty()) request += "Proxy-Authorization: " + std::string(authorization) + "\r\n";
  request += "\r\n";

  // Every wait ends by the deadline, and the stream's context runs only until the step is done.
  error_code ec;
  stream.expires_at(deadline.at);
  // The write works on the request string and its handler sets ec by reference, so the context has
  // to run here before either is used again or goes away.
  asio::async_write(stream, asio::buffer(request), [&](const error_code& e, size_t) { ec = e; });
  lwRunOnce(context);
  if (ec == beast::error::timeout)
    return lwFail(lwNetError::ConnectTimeout,
                  "proxy " + proxyShown + ": CONNECT not taken within " + lwDurationText(deadline.length), ec);
  if (ec) return ProxyFailure(proxyShown, "CONNECT not sent: " + ec.message(), ec);

  // The answer to CONNECT has no body: the parser reads it as it would a HEAD's.
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kDefaultHeaderLimit);
  parser.skip(true);
  beast::flat_buffer buffer;
  while (!parser.is_header_done()) {
    const auto space = buffer.prepare(4096);
    size_t got = 0;
    stream.async_read_some(space, [&](const error_code& e, size_t n) {
      ec = e;
      got = n;
    });
    lwRunOnce(context);
    buffer.commit(got);
    // Only a read that brought nothing is a failure. When bytes came along with an error, they are
    // parsed first and the next read reports the error.
    if (got == 0) {
      if (ec == beast::error::timeout)
        return lwFail(lwNetError::ConnectTimeout,
                      "proxy " + proxyShown + ": no answer to CONNECT within " +
                          lwDurationText(deadline.length), ec);
      return ProxyFailure(proxyShown, "closed the connection before answering CONNECT", ec);
    }
    const size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    // The parser leaves an incomplete part unconsumed and wants it again with more behind it, so
    // those bytes stay in the buffer for the next round.
    if (ec == http::error::need_more) continue;
    if (ec == http::error::header_limit)
      return ProxyFailure(proxyShown, "its answer to CONNECT is over " +
                                          std::to_string(kDefaultHeaderLimit) + " bytes", ec);
    if (ec) return ProxyFailure(proxyShown, "malformed answer to CONNECT: " + ec.message(), ec);
  }
  const auto& answer = parser.get();
  const unsigned status = answer.result_int();
  // Integer division keeps the first digit: 200 to 299 give 2, while 407 gives 4 and fails with
  // its status and reason.
  if (status / 100 != 2)
    return ProxyFailure(proxyShown, "CONNECT to " + authority + " answered " +
                                        std::to_string(status) + " " + Shown(answer.reason()));
  // Before our TLS hello the origin has nothing to say: bytes here are the proxy's own.
  if (buffer.size() > 0) return ProxyFailure(proxyShown, "bytes after its answer to CONNECT");
  // The expiry stays on the stream until changed; left in place, it would also cut off the TLS
  // handshake and later traffic.
  stream.expires_never();
  return {};
}

}  // namespace lw::detail
