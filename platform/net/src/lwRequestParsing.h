// How the server reads a request with Beast: the parser's limits, and the conversion into the
// request object plug-ins see. Shared by the connections and the fuzz harness.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "lwServerOptions.h"
#include "lwServerRequest.h"

namespace lw::detail {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The header and body limits of the options on a fresh parser.
void ApplyRequestLimits(RequestParser& parser, const lwServerOptions& options);

// The parsed request as plug-ins see it; the body is moved out.
lwServerRequest ToServerRequest(boost::beast::http::request<boost::beast::http::string_body>&& request,
                                const std::string& remoteAddress);

}  // namespace lw::detail
