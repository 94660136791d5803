#include "lwHTTPClient.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

#include "lwClientConnect.h"
#include "lwClientPool.h"
#include "lwConnection.h"
#include "lwContentDecoder.h"
#include "lwH2Connection.h"
#include "lwForm.h"
#include "lwHTTPResponse.h"
#include "lwProxyChoice.h"
#include "lwProxyTunnel.h"
#include "lwRedirect.h"
#include "lwRequestBuilder.h"
#include "lwResponseReader.h"
#include "lwSSLContext.h"
#include "lwImplAccess.h"
#include "lwSSLContextImpl.h"
#include "lwTotalTime.h"
#include "lwURI.h"

using namespace lw::detail;

namespace {

constexpr const char* kSource = "lwHTTPClient::Execute: ";

// "host:port", with an IPv6 address in brackets.
std::string PeerName(const std::string& host, uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A Set-Cookie value for the log: names and attributes kept, the cookie's value hidden.
std::string RedactedCookie(std::string_view value) {
  const auto equals = value.find('=');
  if (equals == std::string_view::npos) return "***";
  const auto end = value.find(';', equals);
  std::string shown(value.substr(0, equals + 1));
  shown += "***";
  if (end != std::string_view::npos) shown += value.substr(end);
  return shown;
}

// A connection read within the total-time limit: every read ends by the exchange's deadline at
// the latest, however the bytes trickle in.
class TotalTimeSource final : public lwByteSource {
 public:
  TotalTimeSource(lwByteSource& inner, Clock::time_point deadline) : inner_(inner), deadline_(deadline) {}
  size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    return inner_.ReadSomeBefore(buffer, deadline_, ec);
  }
  size_t ReadSomeBefore(asio::mutable_buffer buffer, Clock::time_point limit, error_code& ec) override {
    return inner_.ReadSomeBefore(buffer, std::min(limit, deadline_), ec);
  }
  size_t ReadMany(asio::mutable_buffer buffer, error_code& ec) override { return ReadSome(buffer, ec); }
  std::chrono::milliseconds ReadTimeout() const override { return inner_.ReadTimeout(); }

 private:
  lwByteSource& inner_;
  Clock::time_point deadline_;
};

}  // namespace

struct lwHTTPClient::Impl {
  // What one Execute reports, kept per calling thread.
  struct CallState {
    lwErrorState error;
    std::string log;
    // What the call is doing now, so that an exception from a dependency is reported as a
    // failure of that step.
    lwNetError stepError = lwNetError::None;
    std::string step;
    lwTotalTime total;  // of this Execute
  };
  struct Settings {
    std::shared_ptr<lwSSLContext> tls;
    std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
    std::chrono::milliseconds readTimeout = lw::kDefaultIoTimeout;
    std::chrono::milliseconds totalTimeout{0};  // 0: none
    uint64_t bodyLimit = kDefaultBodyLimit;
    bool http2 = true;
    // Kept connections: the client's own, or those of every client with the same TLS context.
    std::shared_ptr<lwClientPool> pool = std::make_shared<lwClientPool>();
    bool acceptEncoding = false;
    bool followRedirects = false;
    int redirectLimit = kDefaultRedirectLimit;
    bool allowHttpsToHttp = false;
    lwProxySettings proxySettings;
  };

  mutable std::mutex mutex;  // guards settings, defaultTls and calls
  Settings settings;
  std::shared_ptr<lwSSLContext> defaultTls;  // made on the first https request without tls
  std::unordered_map<std::thread::id, CallState> calls;

  std::unique_ptr<lwHTTPResponse> ExecuteGuarded(const lwURI& address, const lwForm* form,
                                                 bool logging);
  CallState LastCall() const {
    std::lock_guard lock(mutex);
    const auto found = calls.find(std::this_thread::get_id());
    return found == calls.end() ? CallState{} : found->second;
  }

 private:
  struct Target {
    std::string scheme, host, peer, origin;
    uint16_t port = 0;
    bool tls = false;
    std::optional<lwProxy> proxy;  // the request goes through it: absolute-form, or a tunnel
  };
  // A new connection: an HTTP/2 one when the server chose h2, else an HTTP/1.1 link.
  struct Opened {
    std::unique_ptr<lwClientLink> link;
    std::shared_ptr<lwH2Connection> h2;
  };
  enum class Next { Done, Again };

  // The request and the redirects it is sent on to, as the settings say.
  std::unique_ptr<lwHTTPResponse> Execute(const lwURI& address, const lwForm* form, bool logging,
                                          const Settings& use, CallState& call);
  // One request and its response, without following redirects.
  std::unique_ptr<lwHTTPResponse> Exchange(const lwURI& address, const lwForm* form, bool logging,
                                           const Settings& use, CallState& call);
  // Leaves the error set on failure (both members empty).
  Opened Open(const Target& target, const Settings& use, CallState& call);
  Next ExchangeH2(lwH2Connection& h2, const lwH2Request& request, const Target& target,
                  const Settings& use, bool mayRetry, bool idempotent, bool reused,
                  bool logging, CallState& call, std::unique_ptr<lwHTTPResponse>& response);
  Next ExchangeHttp1(lwClientPool& pool, std::unique_ptr<lwClientLink> link, const std::string& request,
                     const Target& target, const lwReadLimits& limits, bool mayRetry,
                     bool idempotent, bool reused, bool logging, CallState& call,
                     std::unique_ptr<lwHTTPResponse>& response);

  static std::nullptr_t Fail(CallState& call, const lwFailure& failure, const std::string& what) {
    call.error.SetNet(failure, kSource + what);
    return nullptr;
  }
  static void Step(CallState& call, lwNetError failsAs, std::string what) {
    call.stepError = failsAs;
    call.step = std::move(what);
  }
  lwSSLContext* TlsContext(const Settings& use);
  static void LogResponse(CallState& call, const lwHTTPResponse& response);
  // Undoes the Content-Encoding of an HTTP/2 response, when decoding was asked for (the
  // HTTP/1.1 reader does it as it reads).
  static lwFailure Decode(lwHTTPResponse& response, const Settings& use, Clock::time_point until);
};

lwFailure lwHTTPClient::Impl::Decode(lwHTTPResponse& response, const Settings& use,
                                     Clock::time_point until) {
  response.EncodedLength = static_cast<int64_t>(response.Content.size());
  if (!use.acceptEncoding || response.Content.empty()) return {};
  const auto codings = response.Header("Content-Encoding");
  if (!codings) return {};
  std::string decoded;
  if (auto failure =
          lwContentDecoder::Decode(*codings, response.Content, use.bodyLimit, decoded, until))
    return failure;
  response.Content.swap(decoded);
  return {};
}

lwSSLContext* lwHTTPClient::Impl::TlsContext(const Settings& use) {
  if (use.tls) return use.tls.get();
  std::lock_guard lock(mutex);
  if (!defaultTls) defaultTls = lwSSLContext::New(lwSSLContext::kTlsClient);
  return defaultTls.get();
}

lwHTTPClient::Impl::Opened lwHTTPClient::Impl::Open(const Target& target, const Settings& use,
                                                    CallState& call) {
  const lwDeadline deadline = call.total.Bound(lwDeadline::After(use.connectTimeout));
  lwConnectTarget to;
  to.host = target.host;
  to.port = target.port;
  to.peer = target.peer;
  if (target.proxy) to.proxy = &*target.proxy;
  to.tunnel = target.tls;  // a plain request is sent to the proxy itself, in absolute form
  if (target.tls) {
    to.tls = TlsContext(use);
    // Offered by ALPN, most wanted first; without HTTP/2 nothing is offered, as before ALPN.
    if (use.http2) to.alpnProtocols = std::string_view("\x02h2\x08http/1.1", 12);
  }
  auto link = std::make_unique<lwClientLink>();
  link->origin = target.origin;
  link->connection = std::make_unique<lwConnection>(*link->context);
  std::string step;
  if (lwFailure failure = lwConnectClient(
          *link->connection, to, deadline, step,
          [&call](lwNetError failsAs, const std::string& what) { Step(call, failsAs, what); })) {
    call.total.Explain(failure);
    Fail(call, failure, step);
    return {};
  }
  if (link->connection->AlpnProtocol() != "h2") return {std::move(link), nullptr};
  lwH2Connection::Settings h2Settings;
  h2Settings.limits = {kHeaderLimit};
  h2Settings.writeTimeout = use.readTimeout;
  return {nullptr, std::make_shared<lwH2Connection>(std::move(link->context),
                                                    std::move(link->connection), h2Settings)};
}

void lwHTTPClient::Impl::LogResponse(CallState& call, const lwHTTPResponse& response) {
  call.log += "< " + response.StartLine + "\n";
  for (const auto& [name, value] : response.HeaderFields()) {
    call.log += "< " + name + ": " +
                (beast::iequals(name, "Set-Cookie") ? RedactedCookie(value) : value) + "\n";
  }
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Impl::Execute(const lwURI& address,
                                                            const lwForm* form, bool logging,
                                                            const Settings& use, CallState& call) {
  call.total = lwTotalTime(use.totalTimeout);
  auto response = Exchange(address, form, logging, use, call);
  if (!use.followRedirects) return response;
  lwURI current = address;
  for (int redirects = 0; response; ++redirects) {
    std::optional<lwRedirectHop> hop;
    const std::string what = "follow the redirect from " + current.Redacted();
    Step(call, lwNetError::RedirectRefused, what);
    if (auto failure = lwNextHop(response->StatusCode, lwLocationOf(*response), current,
                                 form != nullptr, use.allowHttpsToHttp, hop))
      return Fail(call, failure, what);
    if (!hop) return response;
    if (redirects >= use.redirectLimit)
      return Fail(call,
                  lwFail(lwNetError::RedirectRefused,
                         "more than " + std::to_string(use.redirectLimit) + " redirects"),
                  what);
    // The client sends no credentials or cookies of its own; an address's user info, which
    // it never sends either, is not carried to another origin.
    if (hop->asGet) form = nullptr;
    current = std::move(hop->next);
    response = Exchange(current, form, logging, use, call);
  }
  return response;
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Impl::Exchange(const lwURI& address,
                                                             const lwForm* form, bool logging,
                                                             const Settings& use, CallState& call) {
  Step(call, lwNetError::InvalidAddress, "parse the address");
  if (!address.IsValid())
    return Fail(call, lwFail(lwNetError::InvalidAddress, address.InvalidReason()), "parse the address");

  Target target;
  target.scheme = address.Scheme();
  if (target.scheme != "http" && target.scheme != "https")
    return Fail(call,
        lwFail(lwNetError::UnsupportedScheme, "\"" + target.scheme + "\" (only http and https)"),
        "address " + address.Redacted());
  target.tls = target.scheme == "https";
  target.host = address.Host();
  target.port = address.Port();
  if (target.host.size() > kHostNameLimit)
    return Fail(call, lwFail(lwNetError::InvalidAddress, "the host name is longer than " +
                                                             std::to_string(kHostNameLimit) +
                                                             " characters"),
                "parse the address");
  target.peer = PeerName(target.host, target.port);
  target.origin = target.scheme + "://" + target.peer;
  Step(call, lwNetError::InvalidAddress, "choose the proxy");
  if (auto failure = lwChooseProxy(use.proxySettings, target.scheme, target.host, target.proxy))
    return Fail(call, failure, "choose the proxy");
  // A kept connection serves the same origin by the same way only, and over TLS only a client
  // that offers what the connection's client offered.
  // A tunnel opened with one set of proxy credentials is not lent to a client with another (the
  // key holds a hash of them, never the credentials).
  if (target.proxy) {
    target.origin += " via " + target.proxy->shown;
    if (!target.proxy->authorization.empty())
      target.origin += " as " + std::to_string(std::hash<std::string>{}(target.proxy->authorization));
  }
  if (target.tls && !use.http2) target.origin += " (HTTP/1.1 only)";

  const std::string host = address.HostHeader();
  // Plain http through a proxy: the whole address as the target (absolute-form), with the
  // proxy's credentials; https goes through a tunnel, which carries the usual request.
  const bool absoluteForm = target.proxy && !target.tls;
  const std::string requestTarget =
      absoluteForm ? target.scheme + "://" + host + address.Target() : address.Target();
  const char* method = form ? "POST" : "GET";
  Step(call, lwNetError::InvalidRequest, "build the request");
  lwRequestParts parts;
  parts.method = method;
  parts.target = requestTarget;
  parts.host = host;
  parts.form = form;
  if (use.acceptEncoding) parts.acceptEncoding = lwContentDecoder::kAccepted;
  if (absoluteForm) parts.proxyAuthorization = target.proxy->authorization;
  const std::string request = lwBuildRequest(parts);
  lwH2Request h2Request;
  if (use.acceptEncoding) h2Request.acceptEncoding = lwContentDecoder::kAccepted;
  h2Request.method = method;
  h2Request.authority = host;
  h2Request.path = requestTarget;
  if (form) {
    h2Request.hasBody = true;
    h2Request.contentType = lwForm::ContentType;
    h2Request.body = form->Encode();
  }

  lwReadLimits limits{kHeaderLimit, use.bodyLimit, use.readTimeout};
  limits.decodeContent = use.acceptEncoding;
  limits.decodeBy = call.total.Until();
  // Each redirect followed adds its own lines to the log.
  const size_t logStart = call.log.size();
  const bool useH2 = use.http2 && target.tls;
  lwClientPool& pool = *use.pool;
  // A request may go once more when the first try shows it was never acted on: a kept
  // connection turned out closed before any answer (a GET; a POST only when none of its bytes
  // went out), or, over HTTP/2, the server refused its stream (RST_STREAM REFUSED_STREAM, or
  // a GOAWAY below its stream id): a GET again, a POST only when none of its bytes went out.
  const bool idempotent = form == nullptr;
  std::unique_ptr<lwHTTPResponse> response;
  for (int attempt = 0;; ++attempt) {
    const bool mayRetry = attempt == 0;
    // The one thread that opens the origin's first connection tells the others how it went,
    // however it leaves (an exception included), so that none waits for it in vain.
    struct OpenerReport {
      lwClientPool& pool;
      const std::string& origin;
      bool pending = false;
      ~OpenerReport() {
        if (pending) pool.Opened(origin, nullptr, false);
      }
    } report{pool, target.origin};
    std::shared_ptr<lwH2Connection> h2;
    if (useH2) {
      Step(call, lwNetError::ConnectTimeout, "wait for the connection to " + target.peer);
      const auto waitUntil = call.total.Bound(lwDeadline::After(use.connectTimeout)).at;
      h2 = pool.FindH2(target.origin, waitUntil, report.pending);
    }
    // The wait for another thread's connection, or the attempt before, may have used it all.
    if (!h2 && call.total.Passed())
      return Fail(call, call.total.Failure(),
                  (useH2 ? "wait for the connection to " : "connect to ") + target.peer);
    std::unique_ptr<lwClientLink> link;
    const bool reused = h2 != nullptr || (link = pool.TakeIdle(target.origin)) != nullptr;
    if (!reused) {
      Opened opened = Open(target, use, call);
      if (report.pending)
        pool.Opened(target.origin, opened.h2, opened.link != nullptr);
      else if (opened.h2)
        pool.AddH2(target.origin, opened.h2);
      report.pending = false;
      if (!opened.h2 && !opened.link) return nullptr;
      h2 = std::move(opened.h2);
      link = std::move(opened.link);
    }
    if (logging) {
      call.log.resize(logStart);
      call.log += "> " + std::string(method) + " " + requestTarget + (h2 ? " HTTP/2\n" : " HTTP/1.1\n");
    }
    const Next next =
        h2 ? ExchangeH2(*h2, h2Request, target, use, mayRetry, idempotent, reused, logging, call, response)
           : ExchangeHttp1(pool, std::move(link), request, target, limits, mayRetry, idempotent, reused,
                           logging, call, response);
    if (next == Next::Done) {
      if (response) response->FinalAddress = address.Redacted();
      return response;
    }
  }
}

lwHTTPClient::Impl::Next lwHTTPClient::Impl::ExchangeH2(
    lwH2Connection& h2, const lwH2Request& request, const Target& target, const Settings& use,
    bool mayRetry,
    bool idempotent, bool reused, bool logging, CallState& call,
    std::unique_ptr<lwHTTPResponse>& response) {
  Step(call, lwNetError::SendFailed, "send to " + target.peer);
  lwH2Connection::Outcome outcome =
      h2.Exchange(request, use.readTimeout, use.bodyLimit, call.total.Until());
  call.total.Explain(outcome.failure);
  if (outcome.response) {
    response = std::move(outcome.response);
    if (lwFailure failure = Decode(*response, use, call.total.Until())) {
      call.total.Explain(failure);
      response.reset();
      Fail(call, failure, "decode the body from " + target.peer);
      return Next::Done;
    }
    if (logging) LogResponse(call, *response);
    return Next::Done;
  }
  const bool closed = outcome.failure.error == lwNetError::ClosedEarly ||
                      outcome.failure.error == lwNetError::ReadFailed ||
                      outcome.failure.error == lwNetError::SendFailed;
  const bool safe = idempotent || !outcome.requestSeen;
  if (mayRetry && safe &&
      (outcome.unprocessed || (reused && closed && outcome.nothingReceived)))
    return Next::Again;
  Fail(call, outcome.failure,
       (outcome.sending ? "send to " : "read response from ") + target.peer);
  return Next::Done;
}

lwHTTPClient::Impl::Next lwHTTPClient::Impl::ExchangeHttp1(
    lwClientPool& pool, std::unique_ptr<lwClientLink> link, const std::string& request, const Target& target,
    const lwReadLimits& limits, bool mayRetry, bool idempotent, bool reused, bool logging,
    CallState& call, std::unique_ptr<lwHTTPResponse>& response) {
  lwConnection& connection = *link->connection;
  connection.SetReadTimeout(limits.readTimeout);
  connection.SetWriteTimeout(limits.readTimeout);
  if (call.total.Limited()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(call.total.Until() - Clock::now());
    connection.SetWriteTimeout(std::clamp(left, std::chrono::milliseconds(1), limits.readTimeout));
  }
  Step(call, lwNetError::SendFailed, "send to " + target.peer);
  error_code ec;
  const size_t sent = connection.WriteAll(request, ec);
  if (ec) {
    if (reused && mayRetry && (idempotent || sent == 0)) return Next::Again;
    const std::string detail = ec == beast::error::timeout
                                   ? "not sent within " + lwDurationText(limits.readTimeout)
                                   : ec.message();
    lwFailure failure = lwFail(lwNetError::SendFailed, detail, ec);
    call.total.Explain(failure);
    Fail(call, failure, "send to " + target.peer);
    return Next::Done;
  }

  Step(call, lwNetError::ReadFailed, "read response from " + target.peer);
  auto received = std::make_unique<lwHTTPResponse>();
  TotalTimeSource bounded(connection, call.total.Until());
  lwByteSource& source = call.total.Limited() ? static_cast<lwByteSource&>(bounded) : connection;
  auto result = lwResponseReader::Read(source, link->buffer, limits, *received);
  if (call.total.Explain(result.failure)) result.nothingReceived = false;  // no second attempt
  if (result.failure && result.undecodable) {
    // The message was whole, its body could not be decoded: the connection may go on.
    if (result.keepAlive && link->buffer.size() == 0) pool.GiveBack(std::move(link));
    Fail(call, result.failure, "decode the body from " + target.peer);
    return Next::Done;
  }
  if (result.failure) {
    const bool closed = result.failure.error == lwNetError::ClosedEarly ||
                        result.failure.error == lwNetError::ReadFailed;
    if (reused && mayRetry && idempotent && closed && result.nothingReceived) return Next::Again;
    Fail(call, result.failure, "read response from " + target.peer);
    return Next::Done;
  }
  // Bytes after the response would be taken for the start of the next one.
  if (result.keepAlive && link->buffer.size() == 0) pool.GiveBack(std::move(link));
  if (logging) LogResponse(call, *received);
  response = std::move(received);
  return Next::Done;
}

lwHTTPClient::lwHTTPClient() : impl_(std::make_unique<Impl>()) {}
lwHTTPClient::~lwHTTPClient() = default;

std::string lwHTTPClient::Log() const { return impl_->LastCall().log; }

void lwHTTPClient::SetSSLContext(std::shared_ptr<lwSSLContext> context) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.pool = context ? lw::detail::lwClientPool::SharedBy(context)
                                 : std::make_shared<lw::detail::lwClientPool>();
  impl_->settings.tls = std::move(context);
}
void lwHTTPClient::SetConnectTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.connectTimeout = timeout;
}
void lwHTTPClient::SetReadTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.readTimeout = timeout;
}
void lwHTTPClient::SetBodyLimit(uint64_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.bodyLimit = bytes;
}
void lwHTTPClient::SetTotalTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.totalTimeout = timeout;
}
void lwHTTPClient::SetAcceptEncoding(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.acceptEncoding = on;
}
void lwHTTPClient::SetFollowRedirects(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.followRedirects = on;
}
void lwHTTPClient::SetRedirectLimit(int redirects) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.redirectLimit = std::max(0, redirects);
}
void lwHTTPClient::SetAllowRedirectToHttp(bool allow) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.allowHttpsToHttp = allow;
}
void lwHTTPClient::SetProxy(const std::string& address) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.proxySettings.address = address;
}
void lwHTTPClient::SetNoProxy(const std::string& hosts) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.proxySettings.noProxy = hosts;
}
void lwHTTPClient::SetProxyFromEnvironment(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.proxySettings.fromEnvironment = on;
}
void lwHTTPClient::SetHTTP2(bool enabled) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings.http2 = enabled;
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Impl::ExecuteGuarded(const lwURI& address,
                                                                   const lwForm* form, bool logging) {
  Settings use;
  {
    std::lock_guard lock(mutex);
    use = settings;
  }
  CallState call;
  std::unique_ptr<lwHTTPResponse> response;
  // No exception leaves the library: anything a dependency throws becomes the error triple.
  try {
    response = Execute(address, form, logging, use, call);
  } catch (const std::bad_alloc&) {
    call.error.SetNet(lwFail(call.stepError, "out of memory"), kSource + call.step);
  } catch (const std::exception& e) {
    call.error.SetNet(lwFail(call.stepError, e.what()), kSource + call.step);
  }
  std::lock_guard lock(mutex);
  calls[std::this_thread::get_id()] = std::move(call);
  return response;
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Execute(const lwURI& address) {
  return impl_->ExecuteGuarded(address, nullptr, LogResponse);
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Execute(const lwURI& address, std::nullopt_t,
                                                      const lwForm& form) {
  return impl_->ExecuteGuarded(address, &form, LogResponse);
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Execute(const std::string& address) {
  return Execute(lwURI(address));
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Execute(const std::string& address, std::nullopt_t,
                                                      const lwForm& form) {
  return Execute(lwURI(address), std::nullopt, form);
}

int lwHTTPClient::ErrorCode() const { return impl_->LastCall().error.code; }
std::string lwHTTPClient::ErrorMessage() const { return impl_->LastCall().error.message; }
std::string lwHTTPClient::ErrorSource() const { return impl_->LastCall().error.source; }
