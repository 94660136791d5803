// The request head both HTTP senders write: the client's Execute and a hand-built lwHTTPRequest.
#pragma once

#include <string>
#include <string_view>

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
};

// The request's bytes as they go on the wire: HTTP/1.1 with Host, User-Agent and Accept, and
// the form's content type and length with its body.
std::string lwBuildRequest(const lwRequestParts& parts);

}  // namespace lw::detail
