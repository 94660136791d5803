// The request head both HTTP senders write: the client's Execute and a hand-built lwHTTPRequest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class lwForm;

namespace lw::detail {

struct lwRequestParts {
  std::string_view method;       // an HTTP method name, already checked to be a token
  std::string_view target;       // path and query
  std::string_view host;         // the Host field's value
  const lwForm* form = nullptr;  // a url-encoded body, when there is one
  bool keepAlive = true;         // false adds "Connection: close"
  std::string_view acceptEncoding;      // the Accept-Encoding field, when not empty
  std::string_view proxyAuthorization;  // the Proxy-Authorization field, when not empty
  // The caller's fields, already checked (lwCheckField); a User-Agent, Accept or
  // Accept-Encoding among them replaces the client's own.
  const std::vector<std::pair<std::string, std::string>>* fields = nullptr;
  // A body other than a form: its type, and its length, or chunked when not known.
  bool hasBody = false;
  std::string_view contentType;
  std::optional<uint64_t> contentLength;
  bool expectContinue = false;  // "Expect: 100-continue"
};

// The request's bytes as they go on the wire: HTTP/1.1 with Host, User-Agent and Accept, and
// the form's content type and length with its body; for another body, the head only (with
// Content-Length or Transfer-Encoding: chunked), the body being sent after it.
std::string lwBuildRequest(const lwRequestParts& parts);

}  // namespace lw::detail
