// The server's answer to a client's permessage-deflate offer (RFC 7692 section 7.1), checked
// before Beast takes it: Beast uses whatever parameters the answer names, so one the client did
// not allow (a window it did not offer, a parameter twice, a second extension) must fail the
// connection first.
#pragma once

#include <string>
#include <string_view>

namespace lw::detail {

struct lwDeflateOffer {
  int clientMaxWindowBits = 15;  // offered as client_max_window_bits=N (or bare for 15)
  bool contextTakeover = true;   // false: both no_context_takeover parameters were asked for
};

// Empty when `extensions` (the answer's Sec-WebSocket-Extensions values, joined with ", ") is
// an acceptable answer to `offer`, or names nothing; otherwise why it is not.
std::string lwCheckDeflateAnswer(std::string_view extensions, const lwDeflateOffer& offer);

}  // namespace lw::detail
