/*
 * Asks a proxy, over a connection that is already open, to relay bytes to an origin, and returns
 * an empty failure once the proxy answers with a 2xx status. The CONNECT request goes out in one
 * write bounded by the deadline; the answer is then read piece by piece into a local buffer and
 * fed to Beast's parser until its header is complete. Failures carry the proxy's display text. A
 * read that times out becomes ConnectTimeout, other failures ProxyFailed.
 */
#include "lwProxyTunnel.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/core/flat_buffer.hpp>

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
  for (char c : text.substr(0, 80)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  return shown;
}

}  // namespace

lwFailure lwOpenTunnel(lwConnection& connection, const std::string& authority,
                       std::string_view authorization, const std::string& proxyShown,
                       const lwDeadline& deadline) {
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!authorization.empty()) request += "Proxy-Authorization: " + std::string(authorization) + "\r\n";
  request += "\r\n";

  // The write gets only what is left of the deadline, clamped at zero because a deadline already
  // past would give a negative duration. The connection's former timeout is put back before ec is
  // looked at, so a failed write restores it too.
  const auto before = connection.WriteTimeout();
  connection.SetWriteTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline.at - Clock::now(), Clock::duration::zero())));
  error_code ec;
  connection.WriteAll(request, ec);
  connection.SetWriteTimeout(before);
  if (ec) return ProxyFailure(proxyShown, "CONNECT not sent: " + ec.message(), ec);

  // The answer to CONNECT has no body: the parser reads it as it would a HEAD's.
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kDefaultHeaderLimit);
  parser.skip(true);
  beast::flat_buffer buffer;
  while (!parser.is_header_done()) {
    const auto space = buffer.prepare(4096);
    const size_t got = connection.ReadSomeBefore(space, deadline.at, ec);
    buffer.commit(got);
    if (got == 0) {
      if (ec == beast::error::timeout)
        return lwFail(lwNetError::ConnectTimeout,
                      "proxy " + proxyShown + ": no answer to CONNECT within " +
                          lwDurationText(deadline.length), ec);
      return ProxyFailure(proxyShown, "closed the connection before answering CONNECT", ec);
    }
    const size_t used = parser.put(buffer.data(), ec);
    // Only what the parser used is dropped: an incomplete header stays in the buffer and is
    // offered again together with the next read.
    buffer.consume(used);
    if (ec == http::error::need_more) continue;
    if (ec == http::error::header_limit)
      return ProxyFailure(proxyShown, "its answer to CONNECT is over " +
                                          std::to_string(kDefaultHeaderLimit) + " bytes", ec);
    if (ec) return ProxyFailure(proxyShown, "malformed answer to CONNECT: " + ec.message(), ec);
  }
  const auto& answer = parser.get();
  const unsigned status = answer.result_int();
  // Integer division accepts 200 to 299: 204 / 100 is 2, while 407 / 100 is 4 and fails.
  if (status / 100 != 2)
    return ProxyFailure(proxyShown, "CONNECT to " + authority + " answered " +
                                        std::to_string(status) + " " + Shown(answer.reason()));
  // Before our TLS hello the origin has nothing to say: bytes here are the proxy's own.
  if (buffer.size() > 0) return ProxyFailure(proxyShown, "bytes after its answer to CONNECT");
  return {};
}

}  // namespace lw::detail
