// The steps every client of the library takes to reach a peer: resolve within a deadline,
// connect address by address, set up TLS verification for a host, and name what went wrong.
// lwConnection runs them for the synchronous protocols; a client that runs its own stream on
// an I/O thread of its own (WebSocket) calls them on its stream before starting that thread.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lwByteSource.h"
#include "lwErrorState.h"

namespace lw::detail {

using tcp = asio::ip::tcp;

bool lwIsIpLiteral(const std::string& host);

// Resolves a host name (or takes an IP literal) within a deadline. The lookup runs on a
// thread of its own so that a slow resolver cannot hold the caller past the deadline; at most
// kLookupThreadLimit such threads run at once (abandoned ones included), and a lookup waits
// for a free one within its deadline. Names over kHostNameLimit are refused.
lwFailure lwResolve(const std::string& host, uint16_t port, bool ipv4Only,
                    const lwDeadline& deadline, std::vector<tcp::endpoint>& out);

// The system resolver's blocking lookup, as a lookup thread runs it.
using lwLookupFunction = error_code (*)(const std::string& host, uint16_t port, bool ipv4Only,
                                        std::vector<tcp::endpoint>& out);
error_code lwSystemLookup(const std::string& host, uint16_t port, bool ipv4Only,
                          std::vector<tcp::endpoint>& out);
// For tests: the lookup that later threads run (nullptr: the system's again), and how many
// lookup threads run now.
void lwReplaceLookup(lwLookupFunction lookup);
int lwRunningLookups();

// Connects the stream to the first endpoint that answers, before the deadline, racing the
// endpoints as lwRaceConnect does (IPv6 first, the next attempt 250 ms later), running the
// stream's io_context on the calling thread until it is done (so nothing else may run that
// context meanwhile). On success `connected` is the endpoint reached and TCP_NODELAY is set.
lwFailure lwConnectStream(beast::tcp_stream& stream, asio::io_context& context,
                          const std::vector<tcp::endpoint>& endpoints, const lwDeadline& deadline,
                          tcp::endpoint& connected);

// Prepares a TLS client connection to `host` before its handshake: SNI and a host name check
// for a name, an IP address check (and no SNI) for an IP literal. Verification itself is on
// or off in the SSL_CTX the connection was made from.
void lwSetUpTlsClient(SSL* ssl, const std::string& host);

// The failure for a TLS handshake that ended with ec: time-out, or OpenSSL's reason with the
// certificate check's verdict when that is what failed.
lwFailure lwTlsHandshakeFailure(const error_code& ec, SSL* ssl, const lwDeadline& deadline);

// Runs the context until its work is done (the caller started one operation on it).
void lwRunOnce(asio::io_context& context);

}  // namespace lw::detail
