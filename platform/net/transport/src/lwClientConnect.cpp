// The connect sequence shared by every client, on the single steps of lwConnectSteps.
#include "lwClientConnect.h"

#include <vector>

#include "lwImplAccess.h"
#include "lwProxyTunnel.h"
#include "lwSSLContextImpl.h"

namespace lw::detail {

namespace {

// The name is stored before the notice runs, and nothing clears it afterwards. When a later call
// returns a failure, `step` therefore still names the step that was under way. An empty notice is
// skipped.
void Start(std::string& step, const lwStepNotice& notice, lwNetError failsAs, std::string what) {
  step = std::move(what);
  if (notice) notice(failsAs, step);
}

using Endpoints = std::vector<tcp::endpoint>;

// Resolve, connect by `connect`, and tunnel: the part of the sequence every client shares.
lwFailure Reach(const std::function<beast::tcp_stream&()>& stream, asio::io_context& context,
                const lwConnectTarget& target, const lwDeadline& deadline, std::string& step,
                const lwStepNotice& notice, const std::function<lwFailure()>& beforeConnect,
                const std::function<lwFailure(const Endpoints&)>& connect) {
  // Through a proxy, the connection goes to the proxy; the peer's name is the proxy's to
  // resolve.
  const lwProxy* proxy = target.proxy;
  // With a proxy, host, port and peer text all switch together. For target a:443 through proxy
  // p:3128, p is resolved and port 3128 connected to, while a is only passed on as text in
  // `target.peer`.
  const std::string& host = proxy ? proxy->host : target.host;
  const uint16_t port = proxy ? proxy->port : target.port;
  const std::string peer = proxy ? "proxy " + proxy->shown : target.peer;

  Start(step, notice, lwNetError::NameResolution, "resolve " + host);
  Endpoints endpoints;
  // `ipv4Only` therefore restricts the proxy's addresses when there is a proxy. The deadline is a
  // fixed point in time, so whatever resolving uses up is no longer there for connecting and
  // tunnelling.
  if (auto failure = lwResolve(host, port, target.ipv4Only, deadline, endpoints)) return failure;
  // `stream` must not be called before this hook has run, because the caller may create its stream
  // in it. A hook that fails without setting `step` is reported under the resolve step.
  if (beforeConnect) {
    if (auto failure = beforeConnect()) return failure;
  }

  Start(step, notice, lwNetError::ConnectFailed, "connect to " + peer);
  if (auto failure = connect(endpoints)) return failure;
  if (!proxy || !target.tunnel) return {};
  Start(step, notice, lwNetError::ProxyFailed, "tunnel to " + target.peer + " through " + peer);
  return lwOpenTunnel(stream(), context, target.peer, proxy->authorization, proxy->shown, deadline);
}

}  // namespace

lwFailure lwConnectTcp(const std::function<beast::tcp_stream&()>& stream,
                       asio::io_context& context, const lwConnectTarget& target,
                       const lwDeadline& deadline, std::string& step, const lwStepNotice& notice,
                       const std::function<lwFailure()>& beforeConnect) {
  // `stream` is evaluated inside the lambda, after `beforeConnect`, and not while the arguments
  // are built. The winning endpoint is dropped; the caller can ask its stream for the peer.
  return Reach(stream, context, target, deadline, step, notice, beforeConnect,
               [&](const Endpoints& endpoints) {
                 tcp::endpoint connected;
                 return lwConnectStream(stream(), context, endpoints, deadline, connected);
               });
}

lwFailure lwConnectClient(lwConnection& connection, const lwConnectTarget& target,
                          const lwDeadline& deadline, std::string& step,
                          const lwStepNotice& notice) {
  const auto stream = [&connection]() -> beast::tcp_stream& { return connection.Tcp(); };
  if (auto failure = Reach(stream, connection.Context(), target, deadline, step, notice,
                           {}, [&](const Endpoints& endpoints) {
                             return connection.Connect(endpoints, deadline);
                           }))
    return failure;
  if (!target.tls) return {};
  Start(step, notice, lwNetError::TlsHandshake, "TLS handshake with " + target.peer);
  // This has to precede StartTls, whose argument dereferences the context pointer. The refusal
  // carries TlsSetup although the step was announced as TlsHandshake, and it comes only after the
  // TCP connection or tunnel is up.
  if (auto failure = lwRefuseUnusable(*target.tls)) return failure;
  // The name checked is `target.host` even through a proxy, so the certificate must belong to the
  // peer and not to the proxy.
  return connection.StartTls(*ImplAccess::Of(*target.tls).context, target.host, deadline,
                             target.resume, target.alpnProtocols);
}

lwFailure lwRefuseUnusable(lwSSLContext& context) {
  const std::string unusable = ImplAccess::Of(context).UnusableReason();
  if (unusable.empty()) return {};
  return lwFail(lwNetError::TlsSetup, unusable);
}

std::string lwTlsVersionAndCipher(SSL* ssl) {
  if (!ssl) return {};
  return std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
}

std::string lwTlsCipherDetails(SSL* ssl) {
  // No cipher is current until one has been negotiated, so a session without one gives an empty
  // string, as a null `ssl` does.
  const SSL_CIPHER* cipher = ssl ? SSL_get_current_cipher(ssl) : nullptr;
  if (!cipher) return {};
  int bits = 0;
  // The count wanted is the one stored in `bits`, the algorithm's key size; the return value is
  // the effective strength, which can be lower for some ciphers.
  SSL_CIPHER_get_bits(cipher, &bits);
  return std::string(SSL_CIPHER_get_name(cipher)) + ", " + SSL_get_version(ssl) + ", " +
         std::to_string(bits) + " bit keys";
}

}  // namespace lw::detail
