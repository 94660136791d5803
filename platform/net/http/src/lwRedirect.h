// Where a 3xx response sends the client, and whether it may go: 301, 302, 303, 307 and 308
// with a non-empty Location (the first, when there are two), resolved against the current
// address as browsers do it: by RFC 3986 section 5, dot segments removed (also those above the
// root), bytes a URI cannot hold (spaces, raw UTF-8) percent-encoded. 303, and 301 or 302
// after a POST, go on as a GET without a body; 307 and 308 keep the method and body. From
// https to http only when allowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lwErrorState.h"
#include "lwHTTPResponse.h"
#include "lwURI.h"

namespace lw::detail {

struct lwRedirectHop {
  lwURI next;
  bool asGet = false;  // the next request is a GET without the body
};

bool lwIsRedirectStatus(int status);

// The value of the response's first Location field.
std::optional<std::string> lwLocationOf(const lwHTTPResponse& response);

// The next hop for a response, or none (`hop` left empty) when the status is no redirect or
// there is no Location or an empty one (the response is then the answer). Fails with RedirectRefused for a
// Location that is not a valid http or https address, and for https to http unless allowed.
lwFailure lwNextHop(int status, const std::optional<std::string>& location, const lwURI& current,
                    bool wasPost, bool allowHttpsToHttp, std::optional<lwRedirectHop>& hop);

}  // namespace lw::detail
