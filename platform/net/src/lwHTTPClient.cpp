/*
 * Performs one HTTP or HTTPS exchange per Execute call and keeps the connection for a later call
 * to the same scheme, host and port. The public methods forward to Impl, where ExecuteGuarded
 * turns exceptions into the stored error and Execute checks the address, builds the request text,
 * then sends and reads in a loop that may go round a second time. Open resolves, connects and does
 * the TLS handshake under one deadline. Connection, origin and read buffer describe one peer, so a
 * failed write or read drops all three. Settings are read during Execute and so must be set before
 * it.
 */
#include "lwHTTPClient.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <algorithm>
#include <new>
#include <optional>

#include "lwConnection.h"
#include "lwForm.h"
#include "lwHTTPResponse.h"
#include "lwRequestBuilder.h"
#include "lwResponseReader.h"
#include "lwSSLContext.h"
#include "lwImplAccess.h"
#include "lwSSLContextImpl.h"
#include "lwURI.h"

using namespace lw::detail;

namespace {

constexpr const char* kSource = "lwHTTPClient::Execute: ";

// "host:port", with an IPv6 address in brackets.
std::string PeerName(const std::string& host, uint16_t port) {
  // A colon cannot occur in a DNS name or an IPv4 address, so it marks IPv6: "::1" with port 443
  // gives "[::1]:443", while "example.com" with 80 gives "example.com:80".
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A Set-Cookie value for the log: names and attributes kept, the cookie's value hidden.
std::string RedactedCookie(std::string_view value) {
  // "id=abc; Path=/" is shown as "id=***; Path=/". Without an equals sign there is no telling name
  // from value, so the whole text is hidden.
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
  // Keeps a reference only, so the connection must outlive the wrapper; Execute builds one per
  // attempt on its stack.
  TotalTimeSource(lwByteSource& inner, Clock::time_point deadline) : inner_(inner), deadline_(deadline) {}
  size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    return inner_.ReadSomeBefore(buffer, deadline_, ec);
  }
  size_t ReadSomeBefore(asio::mutable_buffer buffer, Clock::time_point limit, error_code& ec) override {
    // The earlier limit wins: a reader asking for 30 s with 4 s left of the exchange gets 4 s.
    return inner_.ReadSomeBefore(buffer, std::min(limit, deadline_), ec);
  }
  // Goes through ReadSome so that bulk reads obey the deadline too; it may therefore return fewer
  // bytes than the buffer holds.
  size_t ReadMany(asio::mutable_buffer buffer, error_code& ec) override { return ReadSome(buffer, ec); }
  std::chrono::milliseconds ReadTimeout() const override { return inner_.ReadTimeout(); }

 private:
  lwByteSource& inner_;
  Clock::time_point deadline_;
};

}  // namespace

// All state of the client, reused from one Execute to the next; error, log and totalDeadline are
// reset at the start of each.
struct lwHTTPClient::Impl {
  asio::io_context context;
  std::unique_ptr<lwConnection> connection;  // after context: destroyed first
  std::string origin;                        // "scheme://host:port" the connection goes to
  // Bytes received but not yet used by the response reader. It must be empty before a connection
  // is reused, or they would be parsed as the next answer.
  beast::flat_buffer buffer;

  // The caller's TLS settings; when null, defaultTls takes their place.
  std::shared_ptr<lwSSLContext> tls;
  std::shared_ptr<lwSSLContext> defaultTls;  // made on the first https request without tls
  std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
  std::chrono::milliseconds readTimeout = kDefaultReadTimeout;
  std::chrono::milliseconds totalTimeout{0};  // 0: none
  std::optional<Clock::time_point> totalDeadline;  // of the current Execute
  uint64_t bodyLimit = kDefaultBodyLimit;

  lwErrorState error;
  std::string log;
  // What Execute is doing now, so that an exception from a dependency is reported as a
  // failure of that step.
  lwNetError stepError = lwNetError::None;
  // Ends up in the error source after kSource if an exception interrupts the step.
  std::string step;

  std::unique_ptr<lwHTTPResponse> Execute(const lwURI& address, const lwForm* form, bool logging);
  std::unique_ptr<lwHTTPResponse> ExecuteGuarded(const lwURI& address, const lwForm* form,
                                                 bool logging);

 private:
  // The parts of the address that Open needs, worked out once so that both attempts go to the same
  // place.
  struct Target {
    std::string scheme, host, peer, origin;
    uint16_t port = 0;
    bool tls = false;
  };

  // Returns null so that Execute can record the error and leave in one statement; Open ignores the
  // result and returns false.
  std::unique_ptr<lwHTTPResponse> Fail(const lwFailure& failure, const std::string& what) {
    error.SetNet(failure, kSource + what);
    return nullptr;
  }
  // Must be called before the work it names, because ExecuteGuarded reads both fields after an
  // exception has unwound that work.
  void Step(lwNetError failsAs, std::string what) {
    stepError = failsAs;
    step = std::move(what);
  }
  // The three are cleared together: an origin left without its connection, or bytes left from an
  // old one, would mislead the reuse test in Execute.
  void Drop() {
    connection.reset();
    origin.clear();
    buffer.clear();
  }
  // A new connection to the target, TLS included; leaves the error set on failure.
  bool Open(const Target& target);
  lwSSLContext* TlsContext();
  void LogResponse(const lwHTTPResponse& response);
};

// The returned pointer is borrowed from one of the two shared pointers. The default context is
// kept, so later https requests need not build it again.
lwSSLContext* lwHTTPClient::Impl::TlsContext() {
  if (tls) return tls.get();
  if (!defaultTls) defaultTls = lwSSLContext::New(lwSSLContext::kTlsClient);
  return defaultTls.get();
}

// Works on a local connection and stores it with its origin only after every step succeeded, so a
// failure halfway leaves the client with no connection at all.
bool lwHTTPClient::Impl::Open(const Target& target) {
  Drop();
  auto deadline = lwDeadline::After(connectTimeout);
  // Resolving, connecting and the handshake share this one deadline. With a connect time-out of 10
  // s and 3 s left of the total time, all three together get 3 s, and the limit handed on is the
  // total one.
  if (totalDeadline && *totalDeadline < deadline.at) deadline = lwDeadline{*totalDeadline, totalTimeout};
  std::vector<tcp::endpoint> endpoints;
  Step(lwNetError::NameResolution, "resolve " + target.host);
  if (auto failure = lwResolve(target.host, target.port, false, deadline, endpoints)) {
    Fail(failure, "resolve " + target.host);
    return false;
  }
  auto made = std::make_unique<lwConnection>(context);
  Step(lwNetError::ConnectFailed, "connect to " + target.peer);
  if (auto failure = made->Connect(endpoints, deadline)) {
    Fail(failure, "connect to " + target.peer);
    return false;
  }
  if (target.tls) {
    Step(lwNetError::TlsHandshake, "TLS handshake with " + target.peer);
    lwSSLContext* context = TlsContext();
    // Asked before the handshake so that bad TLS settings are reported as TlsSetup with their
    // reason, not as a handshake failure with the peer.
    const std::string unusable = lw::detail::ImplAccess::Of(*context).UnusableReason();
    if (!unusable.empty()) {
      Fail(lwFail(lwNetError::TlsSetup, unusable), "TLS handshake with " + target.peer);
      return false;
    }
    // The host name without port or brackets goes to the handshake, not the peer text used in
    // messages.
    if (auto failure = made->StartTls(*lw::detail::ImplAccess::Of(*context).context, target.host, deadline)) {
      Fail(failure, "TLS handshake with " + target.peer);
      return false;
    }
  }
  connection = std::move(made);
  origin = target.origin;
  return true;
}

void lwHTTPClient::Impl::LogResponse(const lwHTTPResponse& response) {
  log += "< " + response.StartLine + "\n";
  // Logs the fields as the response holds them, except that cookie values are masked; the
  // comparison ignores case, so "set-cookie" is masked too.
  for (const auto& [name, value] : response.HeaderFields()) {
    log += "< " + name + ": " +
           (beast::iequals(name, "Set-Cookie") ? RedactedCookie(value) : value) + "\n";
  }
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Impl::Execute(const lwURI& address,
                                                            const lwForm* form, bool logging) {
  error.Clear();
  log.clear();
  totalDeadline.reset();
  // The clock starts before the address is checked and is not restarted for a second attempt, so
  // both attempts share one limit.
  if (totalTimeout.count() > 0) totalDeadline = Clock::now() + totalTimeout;
  Step(lwNetError::InvalidAddress, "parse the address");
  if (!address.IsValid())
    return Fail(lwFail(lwNetError::InvalidAddress, address.ErrorText()), "parse the address");

  Target target;
  target.scheme = address.Scheme();
  // Checked before anything is resolved; the error text uses the redacted form of the address.
  if (target.scheme != "http" && target.scheme != "https")
    return Fail(
        lwFail(lwNetError::UnsupportedScheme, "\"" + target.scheme + "\" (only http and https)"),
        "address " + address.Redacted());
  target.tls = target.scheme == "https";
  target.host = address.Host();
  target.port = address.Port();
  if (target.host.size() > kHostNameLimit)
    return Fail(lwFail(lwNetError::InvalidAddress, "the host name is longer than " +
                                                       std::to_string(kHostNameLimit) +
                                                       " characters"),
                "parse the address");
  target.peer = PeerName(target.host, target.port);
  // The scheme is part of the origin, so a plain connection is not reused for https even when host
  // and port are equal.
  target.origin = target.scheme + "://" + target.peer;

  const std::string host = address.HostHeader();
  const std::string requestTarget = address.Target();
  const char* method = form ? "POST" : "GET";
  Step(lwNetError::InvalidRequest, "build the request");
  // Built once, outside the loop, so a second attempt sends exactly the same bytes.
  const std::string request = lwBuildRequest({method, requestTarget, host, form});
  if (logging) log = "> " + std::string(method) + " " + requestTarget + " HTTP/1.1\n";

  const lwReadLimits limits{kHeaderLimit, bodyLimit, readTimeout};
  // A GET may go once more over a new connection when a kept connection turns out to be
  // closed before the first byte of the response; a POST only when none of its bytes went out.
  const bool idempotent = form == nullptr;
  // Runs at most twice: mayRetry needs attempt 0 and a reused connection, so a failure on a fresh
  // connection or on the second pass is returned.
  for (int attempt = 0;; ++attempt) {
    // Reuse needs an open connection to the same origin, no leftover bytes and a connection that
    // does not look stale. The peer can still close it right after this test, which is why a retry
    // exists.
    const bool reused = connection && origin == target.origin && buffer.size() == 0 &&
                        !connection->IsStale();
    if (!reused && !Open(target)) return nullptr;
    const bool mayRetry = reused && attempt == 0;

    connection->SetReadTimeout(readTimeout);
    connection->SetWriteTimeout(readTimeout);
    if (totalDeadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*totalDeadline - Clock::now());
      // The write gets what is left of the total time, but not more than the read time-out. The
      // lower bound of 1 ms keeps an expired deadline from giving a zero or negative time-out.
      connection->SetWriteTimeout(std::clamp(left, std::chrono::milliseconds(1), readTimeout));
    }
    Step(lwNetError::SendFailed, "send to " + target.peer);
    error_code ec;
    const size_t sent = connection->WriteAll(request, ec);
    if (ec) {
      Drop();
      // The failed connection is already dropped, so the next pass opens a new one. A POST with
      // sent above 0 is not repeated, since the server may have begun to act on it.
      if (mayRetry && (idempotent || sent == 0)) continue;
      const std::string detail = ec == beast::error::timeout
                                     ? "not sent within " + lwDurationText(readTimeout)
                                     : ec.message();
      return Fail(lwFail(lwNetError::SendFailed, detail, ec), "send to " + target.peer);
    }

    Step(lwNetError::ReadFailed, "read response from " + target.peer);
    auto response = std::make_unique<lwHTTPResponse>();
    TotalTimeSource bounded(*connection, totalDeadline.value_or(Clock::time_point::max()));
    // Without a total limit the connection is read directly and the wrapper, built with the
    // farthest time point, stays unused.
    lwByteSource& source = totalDeadline ? static_cast<lwByteSource&>(bounded) : *connection;
    auto result = lwResponseReader::Read(source, buffer, limits, *response);
    // A failure after the deadline is reported as the total limit, whatever error the read itself
    // gave, so the caller sees the real cause.
    if (result.failure && totalDeadline && Clock::now() >= *totalDeadline) {
      result.failure = lwFail(lwNetError::ReadTimeout,
                              "the whole exchange took longer than " + lwDurationText(totalTimeout),
                              asio::error::timed_out);
      result.nothingReceived = false;  // no second attempt past the limit
    }
    if (result.failure) {
      Drop();
      const bool closed = result.failure.error == lwNetError::ClosedEarly ||
                          result.failure.error == lwNetError::ReadFailed;
      // Needs all four conditions: a kept connection on the first pass, a GET, an error that means
      // the peer closed, and not one byte of an answer.
      if (mayRetry && idempotent && closed && result.nothingReceived) continue;
      return Fail(result.failure, "read response from " + target.peer);
    }
    // Bytes after the response would be taken for the start of the next one.
    if (!result.keepAlive || buffer.size() > 0) Drop();
    if (logging) LogResponse(*response);
    return response;
  }
}

lwHTTPClient::lwHTTPClient() : impl_(std::make_unique<Impl>()) {}
lwHTTPClient::~lwHTTPClient() = default;

std::string lwHTTPClient::Log() const { return impl_->log; }

void lwHTTPClient::SetSSLContext(std::shared_ptr<lwSSLContext> context) {
  impl_->tls = std::move(context);
  // Dropping the connection makes the next Execute call Open, which also clears the buffer and
  // uses the new context.
  impl_->connection.reset();  // a kept TLS connection was made with the old settings
  impl_->origin.clear();
}
void lwHTTPClient::SetConnectTimeout(std::chrono::milliseconds timeout) {
  impl_->connectTimeout = timeout;
}
void lwHTTPClient::SetReadTimeout(std::chrono::milliseconds timeout) {
  impl_->readTimeout = timeout;
}
// Zero or less means no total limit; the value is read when the next Execute starts.
void lwHTTPClient::SetTotalTimeout(std::chrono::milliseconds timeout) {
  impl_->totalTimeout = timeout;
}
void lwHTTPClient::SetBodyLimit(uint64_t bytes) { impl_->bodyLimit = bytes; }

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Impl::ExecuteGuarded(const lwURI& address,
                                                                   const lwForm* form, bool logging) {
  // No exception leaves the library: anything a dependency throws becomes the error triple.
  try {
    return Execute(address, form, logging);
  } catch (const std::bad_alloc&) {
    // Reported under the step in progress: memory running out while connecting gives ConnectFailed
    // with a source ending in "connect to host:port".
    error.SetNet(lwFail(stepError, "out of memory"), kSource + step);
  } catch (const std::exception& e) {
    error.SetNet(lwFail(stepError, e.what()), kSource + step);
  }
  // An exception may have struck in mid-exchange, so the state of the connection is unknown and it
  // must not be reused.
  Drop();
  return nullptr;
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Execute(const lwURI& address) {
  return impl_->ExecuteGuarded(address, nullptr, LogResponse);
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Execute(const lwURI& address, std::nullopt_t,
                                                      const lwForm& form) {
  return impl_->ExecuteGuarded(address, &form, LogResponse);
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Execute(const std::string& address) {
  // The temporary lwURI lives until the call returns; a malformed address is not rejected here but
  // by the IsValid test in Impl::Execute.
  return Execute(lwURI(address));
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Execute(const std::string& address, std::nullopt_t,
                                                      const lwForm& form) {
  return Execute(lwURI(address), std::nullopt, form);
}

// The three parts of the last error; Execute clears them when it starts, so read them before the
// next request.
int lwHTTPClient::ErrorCode() const { return impl_->error.code; }
std::string lwHTTPClient::ErrorMessage() const { return impl_->error.message; }
std::string lwHTTPClient::ErrorSource() const { return impl_->error.source; }
