// The server's request parsing set-up and the conversion into lwServerRequest.
#include "lwRequestParsing.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace lw::detail {

void ApplyRequestLimits(RequestParser& parser, const lwServerOptions& options) {
  // Beast keeps the header limit in 32 bits. Clamping comes first because the cast alone would
  // wrap: 4294967296 would become a limit of 0.
  std::size_t header = std::min<std::size_t>(options.headerLimit, std::numeric_limits<std::uint32_t>::max());
  parser.header_limit(static_cast<std::uint32_t>(header));
  parser.body_limit(options.bodyLimit);
}

lwServerRequest ToServerRequest(boost::beast::http::request<boost::beast::http::string_body>&& request,
                                const std::string& remoteAddress) {
  lwServerRequest converted;
  converted.Method = std::string(request.method_string());
  converted.Target = std::string(request.target());
  // Beast's version is major times ten plus minor, so 10 means 1.0; any other value is reported as
  // HTTP/1.1.
  converted.Version = request.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  // A field that occurs more than once keeps one entry per occurrence.
  for (const auto& field : request) {
    converted.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  converted.Body = std::move(request.body());
  converted.RemoteAddress = remoteAddress;
  return converted;
}

}  // namespace lw::detail
