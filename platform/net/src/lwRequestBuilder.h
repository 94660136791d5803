// The request head both HTTP senders write: the client's Execute and a hand-built lwHTTPRequest.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string_view>

class lwForm;

struct lwRequestParts {
  std::string_view method;  // an HTTP method name, already checked to be a token
  std::string_view target;  // path and query
  std::string_view host;    // the Host field's value
  const lwForm* form = nullptr;  // a url-encoded body, when there is one
  bool keepAlive = true;         // false adds "Connection: close"
};

// HTTP/1.1 with Host, User-Agent and Accept, and the form's content type and length.
boost::beast::http::request<boost::beast::http::string_body> lwBuildRequest(const lwRequestParts& parts);
