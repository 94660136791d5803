// A client connection that chose HTTP/2 (ALPN "h2") in its TLS handshake: the HTTP/1.1
// session hands its TLS stream over, and from then on this connection reads frames into an
// H2ServerSession, serves each request the session completes through the same router as
// HTTP/1.1 (an entry point on the loop's thread while a place is free, else on the pool, 503
// when its queue is full), and writes the frames out. It is one connection to the registry,
// with the same deadlines: an idle connection closes after the read time-out, a stream's
// request must arrive within it, and a response or a write that makes no progress within the
// write time-out is reset, or closes the connection.
#pragma once

#include <string>

#include "lwServerSession.h"
#include "lwTlsSocket.h"

namespace lw::detail {

// Serves HTTP/2 on a TLS stream whose handshake has chosen "h2", on the loop of `slot`. When
// the registry refuses the connection (limits reached, stopping), it is closed at once.
void StartHttp2Session(TlsSocket stream, SessionContext& context, LoopSlot slot, std::string remote);

}  // namespace lw::detail
