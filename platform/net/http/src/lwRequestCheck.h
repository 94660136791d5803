// The checks a request of any shape passes before anything of it is sent: its method is a
// token, each header field's name is a token and its value holds no CR, LF or NUL, and the
// fields that frame the message on the wire stay the client's own.
#pragma once

#include <string_view>

#include "lwErrorState.h"

namespace lw::detail {

// RFC 9110 5.6.2: tchar = "!#$%&'*+-.^_`|~" / DIGIT / ALPHA.
bool lwIsToken(std::string_view text);

// InvalidRequest when the method is not a token.
lwFailure lwCheckMethod(std::string_view method);

// Fields the client writes itself from the request's body and connection (Host, Content-Length,
// Transfer-Encoding, Connection, Keep-Alive, Proxy-Connection, TE, Upgrade, Expect, Trailer):
// a caller's field of one of these names would contradict what goes on the wire.
bool lwIsClientOwnedField(std::string_view name);

// InvalidRequest for a name that is not a token, a value with CR, LF or NUL, or a field the
// client owns; the message names the field but never shows its value (it may be a secret).
lwFailure lwCheckField(std::string_view name, std::string_view value);

}  // namespace lw::detail
