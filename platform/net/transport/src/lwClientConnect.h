// The one way a client of the library reaches its peer: resolve, connect (racing the
// addresses), tunnel through a proxy when there is one, refuse an unusable TLS context, and
// do the TLS handshake, each step named for the error it may end with ("resolve H", "connect
// to P", "tunnel to P through proxy X", "TLS handshake with P").
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lwConnection.h"
#include "lwErrorState.h"
#include "lwProxyChoice.h"
#include "lwTLSSession.h"

class lwSSLContext;

namespace lw::detail {

struct lwConnectTarget {
  std::string host;  // looked up and connected to (without a proxy), and checked by TLS
  uint16_t port = 0;
  std::string peer;  // "host:port" as step names show it
  bool ipv4Only = false;
  // Through a proxy, the connection goes to the proxy, and (unless the caller speaks to the
  // proxy itself, as plain HTTP does) a tunnel through it on to the peer.
  const lwProxy* proxy = nullptr;
  bool tunnel = true;
  // With a context, the TLS handshake follows, offering the ALPN protocols (wire format) and
  // resuming the session when they are given.
  lwSSLContext* tls = nullptr;
  std::string_view alpnProtocols;
  lwTLSSession resume;
};

// Told before each step starts: the error a failure of it is reported as, and its name.
using lwStepNotice = std::function<void(lwNetError failsAs, const std::string& step)>;

// Resolves, connects and tunnels on a stream of the caller's own (run on `context`, as
// lwConnectStream does), for a client whose stream is not an lwConnection. `step` is left
// naming the last step started, the failing one on failure. `beforeConnect` runs once the
// addresses are known, for a caller that makes its stream only then (`stream` is asked for
// after it); its failure is named by the step it sets.
lwFailure lwConnectTcp(const std::function<beast::tcp_stream&()>& stream,
                       asio::io_context& context, const lwConnectTarget& target,
                       const lwDeadline& deadline, std::string& step,
                       const lwStepNotice& notice = {},
                       const std::function<lwFailure()>& beforeConnect = {});

// The whole sequence on an lwConnection, TLS included when the target has a context.
lwFailure lwConnectClient(lwConnection& connection, const lwConnectTarget& target,
                          const lwDeadline& deadline, std::string& step,
                          const lwStepNotice& notice = {});

// The refusal of a TLS context that cannot make connections (its certificate or key failed
// to load, ...), empty for a usable one.
lwFailure lwRefuseUnusable(lwSSLContext& context);

// The negotiated TLS version and cipher: "TLSv1.3 TLS_AES_256_GCM_SHA384", and the detailed
// form "TLS_AES_256_GCM_SHA384, TLSv1.3, 256 bit keys" (empty without a cipher).
std::string lwTlsVersionAndCipher(SSL* ssl);
std::string lwTlsCipherDetails(SSL* ssl);

}  // namespace lw::detail
