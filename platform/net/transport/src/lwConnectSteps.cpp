// Resolve, connect and TLS set-up steps shared by every client of the library.
#include "lwConnectSteps.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/error.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "lwHappyEyeballs.h"
#include "lwReadFailure.h"

namespace lw::detail {

namespace {

// State shared between a caller of lwResolve and its lookup thread; whichever ends last frees it.
struct ResolveJob {
  // Guards the fields below. The waiter tests `done`, not the results, since a successful lookup
  // may leave `ec` clear and `endpoints` empty.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  error_code ec;
  std::vector<tcp::endpoint> endpoints;
};

// Lookup threads running now, abandoned ones included: at most kLookupThreadLimit.
struct LookupSlots {
  std::mutex mutex;
  std::condition_variable freed;
  // Raised by the caller before its thread exists and lowered by the thread when its lookup
  // returns, so it can briefly count a thread that has not started yet.
  int running = 0;
};

LookupSlots& Slots() {
  static LookupSlots* slots = new LookupSlots;  // never destroyed: detached threads use it
  return *slots;
}

// Waits for a free slot until the deadline and takes it under the same lock, so two callers cannot
// both take the last one. The increment is part of the result: it runs only if the wait succeeded,
// and from 0 it gives 1, which is true. A free slot is taken without waiting.
bool TakeSlot(const lwDeadline& deadline) {
  LookupSlots& slots = Slots();
  std::unique_lock lock(slots.mutex);
  return slots.freed.wait_until(lock, deadline.at,
                                [&] { return slots.running < kLookupThreadLimit; }) &&
         ++slots.running > 0;
}

void GiveSlotBack() {
  LookupSlots& slots = Slots();
  std::lock_guard lock(slots.mutex);
  --slots.running;
  slots.freed.notify_one();
}

lwLookupFunction& Lookup() {
  static lwLookupFunction lookup = lwSystemLookup;
  return lookup;
}

// The references bind to the thread's own copies of the arguments, so they stay valid after
// lwResolve has returned. The lookup fills a local vector without holding the job's lock, which
// leaves the caller free to time out meanwhile.
void RunLookup(const std::shared_ptr<ResolveJob>& job, const std::string& host, uint16_t port,
               bool ipv4Only, lwLookupFunction lookup) {
  std::vector<tcp::endpoint> endpoints;
  const error_code ec = lookup(host, port, ipv4Only, endpoints);
  // Giving the slot back before publishing means that a caller who sees the result no longer finds
  // this lookup counted. It also happens when the caller has long given up.
  GiveSlotBack();
  std::lock_guard lock(job->mutex);
  job->ec = ec;
  job->endpoints = std::move(endpoints);
  job->done = true;
  job->done_cv.notify_all();
}

}  // namespace

error_code lwSystemLookup(const std::string& host, uint16_t port, bool ipv4Only,
                          std::vector<tcp::endpoint>& out) {
  error_code ec;
  // An exception leaving a detached thread would end the process, so anything the resolver set-up
  // throws becomes an error code. On a failed lookup the results are empty and nothing is added to
  // `out`.
  try {
    asio::io_context context;
    tcp::resolver resolver(context);
    const std::string service = std::to_string(port);
    // No AI_ADDRCONFIG: on a host with only loopback it would hide "localhost".
    const auto flags = tcp::resolver::numeric_service;
    const auto results = ipv4Only ? resolver.resolve(tcp::v4(), host, service, flags, ec)
                                  : resolver.resolve(host, service, flags, ec);
    for (const auto& entry : results) out.push_back(entry.endpoint());
  } catch (const std::exception&) {
    ec = asio::error::no_memory;
  }
  return ec;
}

namespace {

// OpenSSL's reason for a TLS error ("certificate verify failed"), else the error's own text.
std::string TlsReason(const error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    // A code OpenSSL has no text for gives null here and falls through to the generic message.
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value())))
      return reason;
  }
  return ec.message();
}

}  // namespace

void lwRunOnce(asio::io_context& context) {
  // A context that has run out of work stays stopped, and run() would return at once without this.
  context.restart();
  context.run();
}

bool lwIsIpLiteral(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

int lwRunningLookups() {
  LookupSlots& slots = Slots();
  std::lock_guard lock(slots.mutex);
  return slots.running;
}

// An empty function restores the system lookup. Lookups already started keep the function they
// were given.
void lwReplaceLookup(lwLookupFunction lookup) { Lookup() = lookup ? lookup : lwSystemLookup; }

lwFailure lwResolve(const std::string& host, uint16_t port, bool ipv4Only,
                    const lwDeadline& deadline, std::vector<tcp::endpoint>& out) {
  out.clear();
  error_code ec;
  // A literal is answered here, with no thread, slot or wait. With `ipv4Only`, "::1" fails at once
  // instead of going on to a name lookup.
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    if (ipv4Only && !address.is_v4())
      return lwFail(lwNetError::NameResolution, host + " is not an IPv4 address",
                    asio::error::address_family_not_supported);
    out.emplace_back(address, port);
    return {};
  }

  if (host.size() > kHostNameLimit)
    return lwFail(lwNetError::NameResolution,
                  "the host name is longer than " + std::to_string(kHostNameLimit) + " characters",
                  asio::error::invalid_argument);

  // Serves both waits below, for a slot and for the lookup itself. They share one deadline, so the
  // message names the whole time-out and not the part that was left.
  const auto noAnswer = [&] {
    return lwFail(lwNetError::NameResolution, "no answer within " + lwDurationText(deadline.length),
                  asio::error::timed_out);
  };
  if (!TakeSlot(deadline)) return noAnswer();
  // Shared ownership lets this function return on time-out while the thread still writes its late
  // result into the job.
  auto job = std::make_shared<ResolveJob>();
  try {
    std::thread(RunLookup, job, host, port, ipv4Only, Lookup()).detach();
  } catch (const std::exception& e) {
    // The thread never started, so RunLookup will not return the slot. Without this, each such
    // failure would lower the number of usable slots for good.
    GiveSlotBack();
    return lwFail(lwNetError::NameResolution, e.what());
  }
  std::unique_lock lock(job->mutex);
  // On time-out the thread is abandoned, not stopped, and keeps its slot until the lookup returns.
  // Lookups that hang can therefore make later callers wait in TakeSlot.
  if (!job->done_cv.wait_until(lock, deadline.at, [&] { return job->done; })) return noAnswer();
  if (job->ec) return lwFail(lwNetError::NameResolution, job->ec.message(), job->ec);
  if (job->endpoints.empty())
    return lwFail(lwNetError::NameResolution, "no address for the name",
                  asio::error::host_not_found);
  out = std::move(job->endpoints);
  return {};
}

lwFailure lwConnectStream(beast::tcp_stream& stream, asio::io_context& context,
                          const std::vector<tcp::endpoint>& endpoints, const lwDeadline& deadline,
                          tcp::endpoint& connected) {
  tcp::socket winner(context);
  if (auto failure = lwRaceConnect(context, endpoints, deadline, kAttemptDelay, winner, connected)) {
    // A peer that accepts and resets at once can reset before the connect is seen to complete.
    // That is the peer closing early, as the first read would have found, not a failed connect.
    if (failure.cause == asio::error::connection_reset)
      return lwFail(lwNetError::ClosedEarly, failure.cause.message(), failure.cause);
    return failure;
  }
  stream.socket() = std::move(winner);

  // Requests and replies are small writes that must not wait for Nagle's algorithm.
  error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  return {};
}

// Must run before the handshake, which sends the SNI name and checks the certificate against what
// is set here.
void lwSetUpTlsClient(SSL* ssl, const std::string& host) {
  if (lwIsIpLiteral(host)) {
    // An IP address is checked against the certificate's IP entries and is not sent as SNI.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // Refuses patterns such as "w*.example.com"; a whole-label "*.example.com" still matches.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl, host.c_str());
  }
}

lwFailure lwTlsHandshakeFailure(const error_code& ec, SSL* ssl, const lwDeadline& deadline) {
  if (ec == beast::error::timeout)
    return lwFail(lwNetError::ConnectTimeout,
                  "TLS handshake not done within " + lwDurationText(deadline.length), ec);
  std::string reason = TlsReason(ec);
  const long verified = SSL_get_verify_result(ssl);
  // The verification result is added only when peers are verified; otherwise it may be bad without
  // having caused the failure. An untrusted certificate then reads like "certificate verify failed
  // (self-signed certificate)".
  if ((SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) && verified != X509_V_OK) {
    reason += " (";
    reason += X509_verify_cert_error_string(verified);
    reason += ")";
  }
  return lwFail(lwNetError::TlsHandshake, reason, ec);
}

}  // namespace lw::detail
