// A connection to a listener that expects the PROXY header: only a trusted proxy may open one,
// and its header is taken off the socket (exactly its bytes, by peeking first, so that what
// follows, a TLS handshake or a request, is left for the session) before the HTTP session
// starts with the client's address that the header names. The X-Forwarded fields of the
// requests that follow are then the client's own, believed only if it is a trusted proxy too.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "lwServerSession.h"

namespace lw::detail {

// Closes the socket when `peer` is not a trusted proxy, the header is bad, or it has not come
// within the read time-out.
void StartProxiedSession(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
                         SessionContext& context, LoopSlot slot);

}  // namespace lw::detail
