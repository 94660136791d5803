#include "lwRequestBuilder.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include "lwForm.h"

namespace lw::detail {

namespace http = boost::beast::http;

namespace {
constexpr const char* kUserAgent = "Loomwire/0.1";

// The bytes Beast's serializer would write for the head (and the body after it), put together
// in one string: an ostringstream and the serializer cost more than the rest of building a
// small request.
std::string Wire(const http::request<http::string_body>& request, std::string_view body) {
  size_t size = request.method_string().size() + request.target().size() + 13 + 2 + body.size();
  for (const auto& field : request) size += field.name_string().size() + field.value().size() + 4;
  std::string wire;
  wire.reserve(size);
  wire.append(request.method_string()).append(" ").append(request.target()).append(" HTTP/1.1\r\n");
  for (const auto& field : request)
    wire.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  wire.append("\r\n").append(body);
  return wire;
}

}  // namespace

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
    return Wire(request, {});
  }
  request.prepare_payload();
  return Wire(request, request.body());
}

}  // namespace lw::detail
