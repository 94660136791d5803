/*
 * Turns the parts of a request into the exact text to send, using Beast's message type to lay out
 * the head and body.
 */
#include "lwRequestBuilder.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "lwForm.h"

namespace lw::detail {

namespace http = boost::beast::http;

namespace {
constexpr const char* kUserAgent = "Loomwire/0.1";
}

std::string lwBuildRequest(const lwRequestParts& parts) {
  http::request<http::string_body> request;
  // method(verb) throws for an unknown verb, so other names go in as text. The lookup is
  // case-sensitive: "get" is unknown and is sent as written.
  const http::verb verb = http::string_to_verb(parts.method);
  if (verb == http::verb::unknown)
    request.method_string(parts.method);
  else
    request.method(verb);
  request.target(parts.target);
  request.version(11);
  request.set(http::field::host, parts.host);
  request.set(http::field::user_agent, kUserAgent);
  request.set(http::field::accept, "*/*");
  if (!parts.acceptEncoding.empty()) request.set(http::field::accept_encoding, parts.acceptEncoding);
  if (!parts.proxyAuthorization.empty())
    request.set(http::field::proxy_authorization, parts.proxyAuthorization);
  if (!parts.keepAlive) request.set(http::field::connection, "close");
  if (parts.form) {
    request.set(http::field::content_type, lwForm::ContentType);
    request.body() = parts.form->Encode();
  }
  // Must follow the method and body, from which it works out Content-Length. It throws for a TRACE
  // with a body that is not empty.
  request.prepare_payload();
  std::ostringstream wire;
  wire << request;
  return std::move(wire).str();
}

}  // namespace lw::detail
