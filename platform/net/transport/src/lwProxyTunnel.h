// A tunnel through an HTTP proxy (CONNECT host:port), as a step of connecting: after it, the
// connection carries bytes to the origin, and TLS over it verifies the origin, not the proxy.
// Any client on the transport can take it (HTTP, WebSocket).
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "lwByteSource.h"
#include "lwErrorState.h"

namespace lw::detail {

// Asks the proxy the stream is connected to for a tunnel to `authority` ("host:port",
// an IPv6 address in brackets), with the Proxy-Authorization value when not empty. The answer
// head must arrive whole before the deadline and within the header limit; a 2xx opens the
// tunnel. Fails with ProxyFailed, naming the proxy by `proxyShown` and its status line; what
// was sent (credentials) never appears. Runs the stream's context on the calling thread.
lwFailure lwOpenTunnel(beast::tcp_stream& stream, asio::io_context& context, const std::string& authority,
                       std::string_view authorization, const std::string& proxyShown,
                       const lwDeadline& deadline);

}  // namespace lw::detail
