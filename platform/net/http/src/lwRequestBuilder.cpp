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
  if (parts.fields) {
    // The caller's field of a name the client sets replaces it; others are added in order.
    for (const auto& [name, value] : *parts.fields) request.erase(name);
    for (const auto& [name, value] : *parts.fields) request.insert(name, value);
  }
  if (!parts.proxyAuthorization.empty())
    request.set(http::field::proxy_authorization, parts.proxyAuthorization);
  if (!parts.keepAlive) request.set(http::field::connection, "close");
  if (parts.form) {
    request.set(http::field::content_type, lwForm::ContentType);
    request.body() = parts.form->Encode();
  }
  if (parts.hasBody) {
    if (request.count(http::field::content_type) == 0)
      request.set(http::field::content_type, parts.contentType);
    if (parts.contentLength)
      request.set(http::field::content_length, std::to_string(*parts.contentLength));
    else
      request.set(http::field::transfer_encoding, "chunked");
    if (parts.expectContinue) request.set(http::field::expect, "100-continue");
    std::ostringstream head;
    head << request.base();
    return std::move(head).str();
  }
  request.prepare_payload();
  std::ostringstream wire;
  wire << request;
  return std::move(wire).str();
}

}  // namespace lw::detail
