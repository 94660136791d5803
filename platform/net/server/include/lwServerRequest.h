// One HTTP request as the web server received it, as plug-ins and the host's handlers see it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwExport.h"

// Threads: belongs to one request, read on the worker thread that carries it.
class LW_API lwServerRequest {
 public:
  std::string Method = "GET";  // as received, e.g. "POST"
  std::string Target = "/";  // the request target as received: path and query, not decoded
  std::string Version = "HTTP/1.1";  // the request line's protocol version
  // Every header field in the order received, names and values as sent (values trimmed).
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;  // the body after any chunked framing is removed
  // The client's address, "127.0.0.1" (empty outside a server). Behind a trusted balancer
  // (lwServerOptions::trustedProxies), the one its PROXY header or X-Forwarded-For names.
  std::string RemoteAddress;
  // "https" or "http": how the client reached the server (a trusted balancer's
  // X-Forwarded-Proto, else this connection's own).
  std::string Scheme = "http";

  // The target before "?", still percent-encoded, e.g. "/prg/checkout".
  std::string Path() const;
  // The target after the first "?", without it, still encoded; empty when there is none.
  std::string Query() const;
  // The first field of that name, compared ignoring ASCII case; absent when there is none.
  std::optional<std::string> Header(std::string_view name) const;
  // The request as received, as text: "METHOD TARGET VERSION", CRLF, each "Name: value" and
  // CRLF, an empty line (CRLF), then the body unchanged.
  std::string AsString() const;
};
