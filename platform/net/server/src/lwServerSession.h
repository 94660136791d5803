// One client connection of the web server (HTTP or HTTPS): reads requests within the limits,
// hands each to the router (an entry point on the connection's own I/O thread when a place of
// the entry-point pool is free, else on the pool) and writes the answers, keep-alive included.
// Over TLS, a client that chooses HTTP/2 in the handshake (ALPN "h2") is handed over to an
// HTTP/2 connection (lwH2ServerConnection.h) instead.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lwServerOptions.h"

namespace lw::detail {

class EntryPointPool;
class RequestRouter;
class SessionRegistry;
class TlsContexts;
class TrustedProxies;
class ServerMetrics;
class WebSocketThreads;

// What every connection of one server shares; it outlives them all.
struct SessionContext {
  const RequestRouter& router;
  const lwServerOptions& options;
  SessionRegistry& registry;
  EntryPointPool& pool;
  std::function<void(const std::string&)> log;  // the access log, from any thread
  TlsContexts* tls = nullptr;                   // set: connections speak HTTPS
  const TrustedProxies* trustedProxies = nullptr;  // whose forwarded fields are believed
  ServerMetrics* metrics = nullptr;                // set: every answer is counted
  WebSocketThreads* webSockets = nullptr;       // set: entry points may take WebSocket upgrades
};

// The event loop a connection lives on, as its connection sees it.
struct LoopSlot {
  std::atomic<int>& connections;  // its open connections
  std::size_t index;              // its shard of the registry
};

// Starts serving an accepted socket (`peer`: the address accept gave) on the loop of `slot`; the
// connection keeps itself alive until it closes. When the registry refuses it (limits reached
// with no idle connection to close, stopping), the socket is closed at once.
void StartHttpSession(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
                      SessionContext& context, LoopSlot slot);
// The same for a client whose address a trusted proxy has named (`remote`); `viaTrustedProxy`:
// the connection's peer is such a proxy, so its X-Forwarded-For and -Proto are believed.
void StartHttpSession(boost::asio::ip::tcp::socket socket, const std::string& remote, bool viaTrustedProxy,
                      SessionContext& context, LoopSlot slot);

// One access-log line in the Combined Log Format, with the seconds taken at its end; `version`
// is 10, 11 or 20 (HTTP/2.0).
std::string AccessLine(const std::string& remote, std::string_view method, std::string_view target,
                       unsigned version, int status, uint64_t bytes, std::string_view referer,
                       std::string_view userAgent, std::chrono::steady_clock::duration taken);

}  // namespace lw::detail
