#include "lwHTTPClient.h"

#include <openssl/evp.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "lwBodyDestination.h"
#include "lwBodyPlan.h"
#include "lwClientConnect.h"
#include "lwClientPool.h"
#include "lwConnection.h"
#include "lwContentDecoder.h"
#include "lwCookieJar.h"
#include "lwDigestAuth.h"
#include "lwH2Connection.h"
#include "lwForm.h"
#include "lwHTTPResponse.h"
#include "lwProxyChoice.h"
#include "lwProxyTunnel.h"
#include "lwRedirect.h"
#include "lwRequestBuilder.h"
#include "lwRequestCheck.h"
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

std::string Base64(std::string_view text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string OriginOf(const lwURI& address) {
  return address.Scheme() + "://" + address.HostHeader();
}

bool IsCredentialField(std::string_view name) {
  return beast::iequals(name, "Authorization") || beast::iequals(name, "Cookie");
}

// The bytes of a request body between reads from its source: large, so that a file goes out
// in few writes.
constexpr size_t kBodyPiece = 256 * 1024;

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
  // What one call reports.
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
    bool prefaultPages = true;  // where it pays (lwPrefaultThreads)
    bool followRedirects = false;
    int redirectLimit = kDefaultRedirectLimit;
    bool allowHttpsToHttp = false;
    lwProxySettings proxySettings;
    std::vector<std::pair<std::string, std::string>> defaultFields;
    std::optional<lwCredentials> credentials;
    std::shared_ptr<lwCookieJar> jar;
  };
  // One call: what is sent, and where the answer goes.
  struct Job {
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> fields;  // checked; defaults first
    std::unique_ptr<lwBodyReader> body;
    std::optional<lwCredentials> credentials;
    bool credentialsOnRedirect = false;
    std::string firstOrigin;
    uint64_t expectContinueFrom = UINT64_MAX;
    std::chrono::milliseconds continueWait{1000};
    std::optional<lwBodyDestination> destination;  // none: the body in memory, as Execute has it
    lwDigestAuth digest;
    int digestAnswers = 0;  // 401s answered
    bool answering401 = false;  // the last head was a 401 whose challenge will be answered
    std::string range, ifRange;
    bool IsHead() const { return method == "HEAD"; }
  };
  // The fields one hop adds: credentials and cookies for its origin, the range.
  struct HopFields {
    std::vector<std::pair<std::string, std::string>> fields;
  };

  mutable std::mutex mutex;  // guards settings and defaultTls
  // Shared with the calls under way, which each take the settings of their start; a setter
  // changes a copy when a call holds them (copy on write), so a call copies nothing.
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  // The settings to change; under the mutex.
  Settings& Writable() {
    // Only a holder of the mutex takes another reference, so a count of one stays one.
    if (settings.use_count() > 1) settings = std::make_shared<Settings>(*settings);
    return *settings;
  }
  std::shared_ptr<const Settings> Current() const {
    std::lock_guard lock(mutex);
    return settings;
  }
  std::shared_ptr<lwSSLContext> defaultTls;  // made on the first https request without tls
  // The calling threads' last Execute, found by this token (see LastCalls).
  std::shared_ptr<char> token = std::make_shared<char>();

  std::unique_ptr<lwHTTPResponse> ExecuteGuarded(const lwURI& address, const lwForm* form,
                                                 bool logging);
  lwClientResult SendGuarded(const lwURI& address, const lwClientRequest& request, bool logging);
  CallState LastCall() const;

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

  // Runs a job under the settings, with every exception turned into the call's error.
  std::unique_ptr<lwHTTPResponse> Run(const lwURI& address, Job& job, bool logging,
                                      const Settings& use, CallState& call);
  // The request and the redirects and 401s it is sent on to, as the settings say.
  std::unique_ptr<lwHTTPResponse> Execute(const lwURI& address, Job& job, bool logging,
                                          const Settings& use, CallState& call);
  // One request and its response, without following redirects.
  std::unique_ptr<lwHTTPResponse> Exchange(const lwURI& address, Job& job, bool logging,
                                           const Settings& use, CallState& call);
  HopFields FieldsFor(const lwURI& address, Job& job, const Settings& use) const;
  // Whether a response with this head is not the answer: a redirect that will be followed, a
  // 401 that will be answered (the challenge is taken here).
  static bool Passing(const lwHTTPResponse& head, Job& job, const Settings& use);
  // Leaves the error set on failure (both members empty).
  Opened Open(const Target& target, const Settings& use, CallState& call);
  // lateSink: where a body decoded whole goes, when it goes to a sink.
  Next ExchangeH2(lwH2Connection& h2, const lwH2Request& request,
                  const std::function<lwFailure(std::string_view)>* lateSink, const Target& target,
                  const Settings& use, bool mayRetry, bool idempotent, bool reused,
                  bool logging, CallState& call, std::unique_ptr<lwHTTPResponse>& response);
  Next ExchangeHttp1(lwClientPool& pool, std::unique_ptr<lwClientLink> link, const std::string& request,
                     Job& job, const Target& target, const lwReadLimits& limits, bool mayRetry,
                     bool idempotent, bool reused, bool logging, CallState& call,
                     std::unique_ptr<lwHTTPResponse>& response);
  // After "Expect: 100-continue": true when the body is to be sent (a 100 came, or nothing
  // within the wait), false when the server answered without waiting for it.
  static bool AwaitContinue(lwConnection& connection, beast::flat_buffer& buffer,
                            std::chrono::milliseconds wait);
  // Sends the body after the head (chunked when its length is unknown).
  static lwFailure SendBody(lwConnection& connection, Job& job, bool chunked);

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

namespace {

// Each thread's last Execute on each client it used, as long as both live: an entry goes with
// its thread, and with its client (found expired at the thread's next call).
struct LastCallEntry {
  std::weak_ptr<char> client;
  std::shared_ptr<void> state;
};
thread_local std::vector<LastCallEntry> tLastCalls;

}  // namespace

lwHTTPClient::Impl::CallState lwHTTPClient::Impl::LastCall() const {
  for (const auto& entry : tLastCalls)
    if (!entry.client.owner_before(token) && !token.owner_before(entry.client))
      return *std::static_pointer_cast<CallState>(entry.state);
  return CallState{};
}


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

lwHTTPClient::Impl::HopFields lwHTTPClient::Impl::FieldsFor(const lwURI& address, Job& job,
                                                             const Settings& use) const {
  HopFields hop;
  const bool sameOrigin = OriginOf(address) == job.firstOrigin;
  const bool credentialsGo = sameOrigin || job.credentialsOnRedirect;
  for (const auto& field : job.fields)
    if (credentialsGo || !IsCredentialField(field.first)) hop.fields.push_back(field);
  if (credentialsGo && job.credentials) {
    const lwCredentials& credentials = *job.credentials;
    std::string authorization;
    if (credentials.scheme == lwCredentials::Scheme::Basic)
      authorization = "Basic " + Base64(credentials.user + ":" + credentials.password);
    else if (credentials.scheme == lwCredentials::Scheme::Bearer)
      authorization = "Bearer " + credentials.token;
    else if (job.digest.Ready())
      authorization = job.digest.Authorization(job.method, address.Target(), credentials.user,
                                               credentials.password);
    if (!authorization.empty()) {
      std::erase_if(hop.fields, [](const auto& f) { return beast::iequals(f.first, "Authorization"); });
      hop.fields.emplace_back("Authorization", std::move(authorization));
    }
  }
  if (use.jar) {
    const std::string cookies = use.jar->CookieHeader(address);
    if (!cookies.empty()) hop.fields.emplace_back("Cookie", cookies);
  }
  if (!job.range.empty()) {
    hop.fields.emplace_back("Range", job.range);
    if (!job.ifRange.empty()) hop.fields.emplace_back("If-Range", job.ifRange);
  }
  return hop;
}

bool lwHTTPClient::Impl::Passing(const lwHTTPResponse& head, Job& job, const Settings& use) {
  job.answering401 = false;
  if (use.followRedirects && lwIsRedirectStatus(head.StatusCode) && head.Header("Location"))
    return true;
  if (head.StatusCode != 401 || !job.credentials ||
      job.credentials->scheme != lwCredentials::Scheme::Digest)
    return false;
  // The first challenge is answered; a later one only when it says the nonce was stale.
  if (job.digestAnswers >= 2) return false;
  std::vector<std::string> challenges;
  for (const auto& [name, value] : head.HeaderFields())
    if (beast::iequals(name, "WWW-Authenticate")) challenges.push_back(value);
  lwDigestAuth next = job.digest;
  if (next.Accept(challenges)) return false;
  if (job.digestAnswers == 1 && !next.Stale()) return false;
  if (job.body && !job.body->Rewind()) return false;  // the body cannot be sent again
  job.digest = next;
  job.answering401 = true;
  return true;
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Impl::Execute(const lwURI& address, Job& job,
                                                            bool logging, const Settings& use,
                                                            CallState& call) {
  call.total = lwTotalTime(use.totalTimeout);
  job.firstOrigin = OriginOf(address);
  lwURI current = address;
  auto response = Exchange(current, job, logging, use, call);
  for (int redirects = 0; response;) {
    if (use.jar)
      for (const auto& [name, value] : response->HeaderFields())
        if (beast::iequals(name, "Set-Cookie")) use.jar->SetCookie(current, value);
    // A 401 answered: the same address once more, with the answer to its challenge.
    if (response->StatusCode == 401 && job.answering401) {
      job.answering401 = false;
      ++job.digestAnswers;
      response = Exchange(current, job, logging, use, call);
      continue;
    }
    if (!use.followRedirects) return response;
    std::optional<lwRedirectHop> hop;
    const std::string what = "follow the redirect from " + current.Redacted();
    Step(call, lwNetError::RedirectRefused, what);
    if (auto failure = lwNextHop(response->StatusCode, lwLocationOf(*response), current,
                                 job.method == "POST", use.allowHttpsToHttp, hop))
      return Fail(call, failure, what);
    if (!hop) return response;
    if (redirects++ >= use.redirectLimit)
      return Fail(call,
                  lwFail(lwNetError::RedirectRefused,
                         "more than " + std::to_string(use.redirectLimit) + " redirects"),
                  what);
    // An address's user info, which the client never sends, is not carried on either;
    // credentials go to another origin only when the caller allowed it (FieldsFor).
    if (hop->asGet && !job.IsHead()) {
      job.method = "GET";
      job.body.reset();
    } else if (job.body && !job.body->Rewind()) {
      return Fail(call, lwFail(lwNetError::InvalidRequest,
                               "the body's producer cannot give its bytes again for the redirect"),
                  what);
    }
    current = std::move(hop->next);
    response = Exchange(current, job, logging, use, call);
  }
  return response;
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Impl::Exchange(const lwURI& address, Job& job,
                                                             bool logging, const Settings& use,
                                                             CallState& call) {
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
  Step(call, lwNetError::InvalidRequest, "build the request");
  const HopFields hop = FieldsFor(address, job, use);
  lwBodyReader* body = job.body.get();
  lwRequestParts parts;
  parts.method = job.method;
  parts.target = requestTarget;
  parts.host = host;
  parts.fields = &hop.fields;
  if (body) {
    parts.hasBody = true;
    parts.contentType = body->ContentType();
    parts.contentLength = body->Length();
    parts.expectContinue = body->Length().value_or(UINT64_MAX) >= job.expectContinueFrom;
  }
  if (use.acceptEncoding) parts.acceptEncoding = lwContentDecoder::kAccepted;
  if (absoluteForm) parts.proxyAuthorization = target.proxy->authorization;
  const std::string request = lwBuildRequest(parts);

  // Each response's head decides where its body goes; the body goes there as it arrives.
  std::function<lwFailure(const lwHTTPResponse&)> onHead = [&job, &use](const lwHTTPResponse& head) {
    const bool passing = Passing(head, job, use);
    return job.destination ? job.destination->OnHead(head, passing) : lwFailure{};
  };
  std::function<lwFailure(std::string_view)> sink;
  if (job.destination)
    sink = [&job](std::string_view bytes) { return job.destination->OnBody(bytes); };

  lwH2Request h2Request;
  if (use.acceptEncoding) h2Request.acceptEncoding = lwContentDecoder::kAccepted;
  h2Request.prefaultThreads = use.prefaultPages ? lwPrefaultThreads() : 0;
  h2Request.method = job.method;
  h2Request.authority = host;
  h2Request.path = requestTarget;
  for (const auto& [name, value] : hop.fields) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    h2Request.fields.emplace_back(std::move(lower), value);
  }
  if (body) {
    h2Request.hasBody = true;
    h2Request.contentType = body->ContentType();
    h2Request.bodyReader = body;
  }
  h2Request.onHead = onHead;
  // A body to be decoded comes whole (within the body limit) and goes to the sink decoded.
  if (!use.acceptEncoding) h2Request.sink = sink;
  const auto* lateSink = use.acceptEncoding && job.destination ? &sink : nullptr;

  lwReadLimits limits{kHeaderLimit, use.bodyLimit, use.readTimeout};
  limits.decodeContent = use.acceptEncoding;
  limits.decodeBy = call.total.Until();
  limits.answersHead = job.IsHead();
  limits.onHead = &onHead;
  if (job.destination) limits.sink = &sink;
  limits.prefaultThreads = h2Request.prefaultThreads;
  // Each redirect followed adds its own lines to the log.
  const size_t logStart = call.log.size();
  const bool useH2 = use.http2 && target.tls;
  lwClientPool& pool = *use.pool;
  // A request may go once more when the first try shows it was never acted on: a kept
  // connection turned out closed before any answer (a GET; a POST only when none of its bytes
  // went out), or, over HTTP/2, the server refused its stream (RST_STREAM REFUSED_STREAM, or
  // a GOAWAY below its stream id): a GET again, a POST only when none of its bytes went out.
  const bool idempotent = job.method == "GET" || job.method == "HEAD" || job.method == "OPTIONS" ||
                          job.method == "PUT" || job.method == "DELETE";
  std::unique_ptr<lwHTTPResponse> response;
  for (int attempt = 0;; ++attempt) {
    // A body goes again only when it can be read from its start once more.
    const bool mayRetry = attempt == 0 && (!body || body->Sent() == 0 || body->Rewind());
    if (attempt > 0 && body && !body->Rewind()) return nullptr;  // the first try's error stands
    call.error.Clear();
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
      call.log += "> " + job.method + " " + requestTarget + (h2 ? " HTTP/2\n" : " HTTP/1.1\n");
    }
    const Next next =
        h2 ? ExchangeH2(*h2, h2Request, lateSink, target, use, mayRetry, idempotent, reused, logging, call,
                        response)
           : ExchangeHttp1(pool, std::move(link), request, job, target, limits, mayRetry, idempotent,
                           reused, logging, call, response);
    if (next == Next::Done) {
      if (response) response->FinalAddress = address.Redacted();
      return response;
    }
  }
}

lwHTTPClient::Impl::Next lwHTTPClient::Impl::ExchangeH2(
    lwH2Connection& h2, const lwH2Request& request,
    const std::function<lwFailure(std::string_view)>* lateSink, const Target& target,
    const Settings& use, bool mayRetry,
    bool idempotent, bool reused, bool logging, CallState& call,
    std::unique_ptr<lwHTTPResponse>& response) {
  Step(call, lwNetError::SendFailed, "send to " + target.peer);
  lwH2Connection::Outcome outcome =
      h2.Exchange(request, use.readTimeout, use.bodyLimit, call.total.Until());
  call.total.Explain(outcome.failure);
  if (outcome.response) {
    response = std::move(outcome.response);
    if (!request.sink) {
      if (lwFailure failure = Decode(*response, use, call.total.Until())) {
        call.total.Explain(failure);
        response.reset();
        Fail(call, failure, "decode the body from " + target.peer);
        return Next::Done;
      }
    }
    if (lateSink && !response->Content.empty()) {
      const lwFailure failure = (*lateSink)(response->Content);
      response->Content.clear();
      if (failure) {
        response.reset();
        Fail(call, failure, "read response from " + target.peer);
        return Next::Done;
      }
    }
    if (logging) LogResponse(call, *response);
    return Next::Done;
  }
  const bool closed = outcome.failure.error == lwNetError::ClosedEarly ||
                      outcome.failure.error == lwNetError::ReadFailed ||
                      outcome.failure.error == lwNetError::SendFailed;
  const bool safe = idempotent || !outcome.requestSeen;
  Fail(call, outcome.failure,
       (outcome.sending ? "send to " : "read response from ") + target.peer);
  if (mayRetry && safe &&
      (outcome.unprocessed || (reused && closed && outcome.nothingReceived)))
    return Next::Again;
  return Next::Done;
}

bool lwHTTPClient::Impl::AwaitContinue(lwConnection& connection, beast::flat_buffer& buffer,
                                       std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    const auto end = seen.find("\r\n\r\n");
    if (end != std::string_view::npos) {
      const bool interim = seen.size() >= 12 && seen.substr(0, 5) == "HTTP/" && seen.substr(8, 4) == " 100";
      if (!interim) return false;
      buffer.consume(end + 4);
      return true;
    }
    if (buffer.size() >= kDefaultHeaderLimit) return false;  // for the reader to refuse
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // Nothing within the wait: the body goes, as if the server had said 100.
    if (left.count() <= 0 || !connection.WaitReadable(left)) return buffer.size() == 0;
    error_code ec;
    const size_t got = connection.ReadSome(buffer.prepare(16 * 1024), ec);
    buffer.commit(got);
    if (got == 0) return false;  // closed or failed: the reader reports it
  }
}

lwFailure lwHTTPClient::Impl::SendBody(lwConnection& connection, Job& job, bool chunked) {
  lwBodyReader& body = *job.body;
  std::string piece(kBodyPiece + 32, '\0');
  for (;;) {
    lwFailure failure;
    const size_t offset = chunked ? 16 : 0;  // room for the chunk-size line
    const size_t got = body.Read(piece.data() + offset, kBodyPiece, failure);
    if (failure) return failure;
    std::string_view out;
    if (chunked) {
      char line[20];
      const int length = std::snprintf(line, sizeof line, "%zx\r\n", got);
      char* start = piece.data() + offset - length;
      std::memcpy(start, line, static_cast<size_t>(length));
      std::memcpy(piece.data() + offset + got, got == 0 ? "\r\n" : "\r\n", 2);
      out = std::string_view(start, static_cast<size_t>(length) + got + 2);
    } else {
      if (got == 0) return {};
      out = std::string_view(piece.data(), got);
    }
    error_code ec;
    connection.WriteAll(out, ec);
    if (ec) {
      const std::string detail = ec == beast::error::timeout
                                     ? "not sent within " + lwDurationText(connection.WriteTimeout())
                                     : ec.message();
      return lwFail(lwNetError::SendFailed, detail, ec);
    }
    if (got == 0) return {};  // the last chunk went out
  }
}

lwHTTPClient::Impl::Next lwHTTPClient::Impl::ExchangeHttp1(
    lwClientPool& pool, std::unique_ptr<lwClientLink> link, const std::string& request, Job& job,
    const Target& target, const lwReadLimits& limits, bool mayRetry, bool idempotent, bool reused,
    bool logging, CallState& call, std::unique_ptr<lwHTTPResponse>& response) {
  lwConnection& connection = *link->connection;
  connection.SetReadTimeout(limits.readTimeout);
  connection.SetWriteTimeout(limits.readTimeout);
  if (call.total.Limited()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(call.total.Until() - Clock::now());
    connection.SetWriteTimeout(std::clamp(left, std::chrono::milliseconds(1), limits.readTimeout));
  }
  Step(call, lwNetError::SendFailed, "send to " + target.peer);
  // A small body of known length without Expect goes in the same write as the head.
  const bool expect = job.body && job.body->Length().value_or(UINT64_MAX) >= job.expectContinueFrom;
  std::string wire;
  bool bodyWithHead = false;
  if (job.body && !expect && job.body->Length() && *job.body->Length() <= kBodyPiece) {
    wire.resize(request.size() + static_cast<size_t>(*job.body->Length()));
    std::memcpy(wire.data(), request.data(), request.size());
    size_t filled = request.size();
    lwFailure failure;
    while (filled < wire.size()) {
      const size_t got = job.body->Read(wire.data() + filled, wire.size() - filled, failure);
      if (failure || got == 0) break;
      filled += got;
    }
    if (failure || filled != wire.size()) {
      Fail(call, failure ? failure : lwFail(lwNetError::InvalidRequest, "the body ended before its length"),
           "send the body to " + target.peer);
      return Next::Done;
    }
    bodyWithHead = true;
  }
  error_code ec;
  const size_t sent = connection.WriteAll(bodyWithHead ? std::string_view(wire) : std::string_view(request), ec);
  if (ec) {
    const std::string detail = ec == beast::error::timeout
                                   ? "not sent within " + lwDurationText(limits.readTimeout)
                                   : ec.message();
    lwFailure failure = lwFail(lwNetError::SendFailed, detail, ec);
    call.total.Explain(failure);
    Fail(call, failure, "send to " + target.peer);
    if (reused && mayRetry && (idempotent || sent == 0)) return Next::Again;
    return Next::Done;
  }
  // The body after the head; with Expect, only once the server has not refused it first.
  bool bodyHeld = false;  // the server answered before the body went: the connection ends
  lwFailure sendFailure;
  if (job.body && !bodyWithHead) {
    if (expect && !AwaitContinue(connection, link->buffer, job.continueWait)) {
      bodyHeld = true;
    } else if (auto failure = SendBody(connection, job, !job.body->Length())) {
      if (failure.error != lwNetError::SendFailed) {
        Fail(call, failure, "send the body to " + target.peer);
        return Next::Done;
      }
      // A server that answers early (413, 401) and closes shows as a failed write: its answer,
      // when it came, says more than the write error, which stands when there is none.
      sendFailure = std::move(failure);
      bodyHeld = true;
    }
  }

  Step(call, lwNetError::ReadFailed, "read response from " + target.peer);
  auto received = std::make_unique<lwHTTPResponse>();
  TotalTimeSource bounded(connection, call.total.Until());
  lwByteSource& source = call.total.Limited() ? static_cast<lwByteSource&>(bounded) : connection;
  auto result = lwResponseReader::Read(source, link->buffer, limits, *received);
  if (call.total.Explain(result.failure)) result.nothingReceived = false;  // no second attempt
  const bool keep = result.keepAlive && !bodyHeld && link->buffer.size() == 0;
  if (result.failure && result.undecodable) {
    // The message was whole, its body could not be decoded: the connection may go on.
    if (keep) pool.GiveBack(std::move(link));
    Fail(call, result.failure, "decode the body from " + target.peer);
    return Next::Done;
  }
  if (result.failure && sendFailure) {
    Fail(call, sendFailure, "send the body to " + target.peer);
    return Next::Done;
  }
  if (result.failure) {
    const bool closed = result.failure.error == lwNetError::ClosedEarly ||
                        result.failure.error == lwNetError::ReadFailed;
    Fail(call, result.failure, "read response from " + target.peer);
    if (reused && mayRetry && idempotent && closed && result.nothingReceived) return Next::Again;
    return Next::Done;
  }
  // Bytes after the response would be taken for the start of the next one.
  if (keep) pool.GiveBack(std::move(link));
  if (logging) LogResponse(call, *received);
  response = std::move(received);
  return Next::Done;
}

lwHTTPClient::lwHTTPClient() : impl_(std::make_unique<Impl>()) {}
lwHTTPClient::~lwHTTPClient() = default;

std::string lwHTTPClient::Log() const { return impl_->LastCall().log; }

void lwHTTPClient::SetSSLContext(std::shared_ptr<lwSSLContext> context) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().pool = context ? lw::detail::lwClientPool::SharedBy(context)
                                 : std::make_shared<lw::detail::lwClientPool>();
  impl_->Writable().tls = std::move(context);
}
void lwHTTPClient::SetConnectTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().connectTimeout = timeout;
}
void lwHTTPClient::SetReadTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().readTimeout = timeout;
}
void lwHTTPClient::SetBodyLimit(uint64_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().bodyLimit = bytes;
}
void lwHTTPClient::SetTotalTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().totalTimeout = timeout;
}
void lwHTTPClient::SetAcceptEncoding(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().acceptEncoding = on;
}
void lwHTTPClient::SetPrefaultPages(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().prefaultPages = on;
}
void lwHTTPClient::SetFollowRedirects(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().followRedirects = on;
}
void lwHTTPClient::SetRedirectLimit(int redirects) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().redirectLimit = std::max(0, redirects);
}
void lwHTTPClient::SetAllowRedirectToHttp(bool allow) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().allowHttpsToHttp = allow;
}
void lwHTTPClient::SetProxy(const std::string& address) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().proxySettings.address = address;
}
void lwHTTPClient::SetNoProxy(const std::string& hosts) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().proxySettings.noProxy = hosts;
}
void lwHTTPClient::SetProxyFromEnvironment(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().proxySettings.fromEnvironment = on;
}
void lwHTTPClient::SetHTTP2(bool enabled) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().http2 = enabled;
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Impl::Run(const lwURI& address, Job& job,
                                                        bool logging, const Settings& use,
                                                        CallState& call) {
  std::unique_ptr<lwHTTPResponse> response;
  // No exception leaves the library: anything a dependency throws becomes the error triple.
  try {
    response = Execute(address, job, logging, use, call);
  } catch (const std::bad_alloc&) {
    response.reset();
    call.error.SetNet(lwFail(call.stepError, "out of memory"), kSource + call.step);
  } catch (const std::exception& e) {
    response.reset();
    call.error.SetNet(lwFail(call.stepError, e.what()), kSource + call.step);
  }
  if (response) call.error.Clear();
  return response;
}

std::unique_ptr<lwHTTPResponse> lwHTTPClient::Impl::ExecuteGuarded(const lwURI& address,
                                                                   const lwForm* form, bool logging) {
  const std::shared_ptr<const Settings> held = Current();
  const Settings& use = *held;
  CallState call;
  Job job;
  job.fields = use.defaultFields;
  job.credentials = use.credentials;
  if (form) {
    job.method = "POST";
    job.body = std::make_unique<lwBodyReader>(lwBodyAccess::PlanOf(lwRequestBody::FromForm(*form)));
    job.body->Open();
  }
  auto response = Run(address, job, logging, use, call);
  // This thread's entry for this client, and none left for clients that are gone.
  std::erase_if(tLastCalls, [](const LastCallEntry& entry) { return entry.client.expired(); });
  auto entry = std::find_if(tLastCalls.begin(), tLastCalls.end(), [this](const LastCallEntry& e) {
    return !e.client.owner_before(token) && !token.owner_before(e.client);
  });
  auto state = std::make_shared<CallState>(std::move(call));
  if (entry == tLastCalls.end())
    tLastCalls.push_back({token, std::move(state)});
  else
    entry->state = std::move(state);
  return response;
}

lwClientResult lwHTTPClient::Impl::SendGuarded(const lwURI& address, const lwClientRequest& request,
                                               bool logging) {
  const std::shared_ptr<const Settings> held = Current();
  const Settings& use = *held;
  CallState call;
  lwClientResult result;
  const auto fail = [&result](const lwFailure& failure, const std::string& what) {
    result.ErrorCode = static_cast<int>(failure.error);
    result.ErrorMessage = lwComposeMessage(failure.error, failure.detail);
    result.ErrorSource = std::string(kSource) + what;
    return std::move(result);
  };
  Job job;
  job.method = request.Method;
  if (auto failure = lwCheckMethod(job.method)) return fail(failure, "build the request");
  for (const auto& [name, value] : request.Fields)
    if (auto failure = lwCheckField(name, value)) return fail(failure, "build the request");
  // The request's fields replace the client's defaults of the same name.
  for (const auto& field : use.defaultFields) {
    const bool replaced = std::any_of(request.Fields.begin(), request.Fields.end(),
                                      [&field](const auto& f) { return beast::iequals(f.first, field.first); });
    if (!replaced) job.fields.push_back(field);
  }
  job.fields.insert(job.fields.end(), request.Fields.begin(), request.Fields.end());
  job.credentials = request.Credentials ? request.Credentials : use.credentials;
  job.credentialsOnRedirect = request.CredentialsOnRedirect;
  job.expectContinueFrom = request.ExpectContinueFrom;
  job.continueWait = request.ContinueWait;
  try {
    if (request.Body) {
      job.body = std::make_unique<lwBodyReader>(lwBodyAccess::PlanOf(*request.Body));
      if (auto failure = job.body->Open()) return fail(failure, "open the request body");
    }
    if (request.Sink || !request.OutputFile.empty() || request.Progress || request.OnHead) {
      lwBodyDestination::Plan plan;
      plan.sink = request.Sink;
      plan.file = request.OutputFile;
      plan.resume = request.Resume;
      plan.progress = request.Progress;
      plan.onHead = request.OnHead;
      plan.memoryLimit = use.bodyLimit;
      job.destination.emplace(std::move(plan));
      job.destination->Prepare(job.range, job.ifRange);
      if (job.body)
        job.body->OnProgress([&job](uint64_t sent, std::optional<uint64_t> total) {
          return job.destination->OnSent(sent, total);
        });
    }
  } catch (const std::exception& e) {
    return fail(lwFail(lwNetError::InvalidArgument, e.what()), "prepare the request");
  }
  result.Response = Run(address, job, logging, use, call);
  if (job.destination) {
    if (result.Response && !call.error.code) {
      if (auto failure = job.destination->Finish(*result.Response)) {
        job.destination->Abandon(failure);
        return fail(failure, "write " + request.OutputFile);
      }
      result.ResumedFrom = job.destination->ResumedFrom();
    } else {
      job.destination->Abandon(lwFail(static_cast<lwNetError>(call.error.code)));
    }
  }
  result.ErrorCode = call.error.code;
  result.ErrorMessage = call.error.message;
  result.ErrorSource = call.error.source;
  result.Log = std::move(call.log);
  if (result.Response && request.FailOnError && result.Response->StatusCode >= 400 &&
      !(job.destination && job.destination->AlreadyWhole())) {
    result.ErrorCode = static_cast<int>(lwNetError::HttpStatus);
    result.ErrorMessage = lwComposeMessage(lwNetError::HttpStatus,
                                           "status " + std::to_string(result.Response->StatusCode));
    result.ErrorSource = std::string(kSource) + "answer from " + result.Response->FinalAddress;
  }
  return result;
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

lwClientResult lwHTTPClient::Send(const lwURI& address, const lwClientRequest& request) {
  try {
    return impl_->SendGuarded(address, request, LogResponse);
  } catch (const std::exception& e) {
    lwClientResult result;
    result.ErrorCode = static_cast<int>(lwNetError::InvalidArgument);
    result.ErrorMessage = e.what();
    result.ErrorSource = "lwHTTPClient::Send";
    return result;
  }
}

lwClientResult lwHTTPClient::Send(const std::string& address, const lwClientRequest& request) {
  return Send(lwURI(address), request);
}

bool lwHTTPClient::SetDefaultField(const std::string& name, const std::string& value) {
  if (lw::detail::lwCheckField(name, value)) return false;
  std::lock_guard lock(impl_->mutex);
  auto& fields = impl_->Writable().defaultFields;
  std::erase_if(fields, [&name](const auto& field) { return beast::iequals(field.first, name); });
  fields.emplace_back(name, value);
  return true;
}

void lwHTTPClient::SetCredentials(std::optional<lwCredentials> credentials) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().credentials = std::move(credentials);
}

void lwHTTPClient::SetCookieJar(std::shared_ptr<lwCookieJar> jar) {
  std::lock_guard lock(impl_->mutex);
  impl_->Writable().jar = std::move(jar);
}
