// A synchronous HTTP client (http and https) that keeps its connections between requests.
// Over TLS it offers HTTP/2 and HTTP/1.1 by ALPN and speaks what the server chose; plain
// http:// is always HTTP/1.1. One client may be used by several threads at once: over HTTP/2
// their requests are streams of one connection per origin (as many at a time as the server's
// SETTINGS_MAX_CONCURRENT_STREAMS allow, the others wait for a free one); over HTTP/1.1 each
// concurrent request takes a connection of its own, and up to 8 idle ones per origin are kept.
// Clients that are given the same lwSSLContext share their kept connections: a program that
// makes a new client for each request to a server reuses the connection (and so the TLS
// handshake) of the request before.
//
// Threads: one client may be used by several threads at once (see above). Send gives each call
// its result with its own error; the programs' Execute calls keep theirs for ErrorCode(),
// ErrorMessage(), ErrorSource() and Log(), which report the calling thread's last Execute on
// this client (kept per thread while the thread and the client live). The setters are for
// setting a client up, before threads share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lwClientRequest.h"
#include "lwDefaults.h"
#include "lwExport.h"
#include "lwForm.h"
#include "lwHTTPResponse.h"
#include "lwURI.h"

class lwCookieJar;
class lwSSLContext;

class LW_API lwHTTPClient {
 public:
  // Connect time-out: from the start of name resolution to a ready connection (TLS included).
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout = lw::kDefaultConnectTimeout;
  // Read time-out: the longest wait for the next bytes of a response (and for the request to
  // be taken by the peer); the whole response head, interim (1xx) responses included, must
  // also arrive within it ("read timed out: response head not complete within 30 s"). Over
  // HTTP/2 only response bytes (header fields, DATA payload) count: frames that carry none
  // (WINDOW_UPDATE, PRIORITY, PING, padding) do not keep a call alive.
  static constexpr std::chrono::milliseconds kDefaultReadTimeout = lw::kDefaultIoTimeout;
  static constexpr uint64_t kDefaultBodyLimit = lw::kDefaultBodyLimit;  // 1 GiB
  static constexpr uint32_t kHeaderLimit = lw::kDefaultHeaderLimit;     // response head, 64 KiB
  static constexpr int kDefaultRedirectLimit = lw::kDefaultRedirectLimit;

  lwHTTPClient();
  ~lwHTTPClient();
  lwHTTPClient(const lwHTTPClient&) = delete;
  lwHTTPClient& operator=(const lwHTTPClient&) = delete;

  // When true, Log() holds the request line and the response head of the last Execute.
  bool LogResponse = false;
  // "> GET /path HTTP/1.1" (or "HTTP/2") then "< " and each line of the response head (over
  // HTTP/2 the start line "HTTP/2 200", then the fields in lower case), for each redirect
  // followed one after the other. Cookie values are shown as "***"; credentials from the
  // address or the proxy's never appear.
  std::string Log() const;

  // The TLS configuration for https; nullptr (the default) means a verifying default one.
  // Clients with the same context keep their connections in one pool (see above).
  void SetSSLContext(std::shared_ptr<lwSSLContext> context);
  void SetConnectTimeout(std::chrono::milliseconds timeout);
  void SetReadTimeout(std::chrono::milliseconds timeout);
  // The longest time one Execute may take, from its start to the decoded response (every wait
  // in it: for a connection another thread is opening, name resolution, connect, TLS, the
  // request, the response and its decoding, redirects followed included), however steadily
  // bytes arrive; 0 (the default) sets none. A wait it cuts short fails with ReadTimeout (10),
  // "the whole exchange took longer than 30 s"; any other failure stays what it is.
  void SetTotalTimeout(std::chrono::milliseconds timeout);
  // The body limit bounds the body as it is kept: after decoding, when it is decoded.
  void SetBodyLimit(uint64_t bytes);
  // HTTP/2 by ALPN over TLS (on by default); off, nothing is offered and HTTP/1.1 is spoken.
  void SetHTTP2(bool enabled);

  // Compressed bodies (off by default): sends "Accept-Encoding: gzip, deflate, br" and undoes
  // the response's Content-Encoding (stacked codings included), so that Content is the decoded
  // body and EncodedLength its length as it came; the header fields stay as delivered. A
  // body whose decoded size would pass the body limit fails with BodyTooLarge at the limit; an
  // unknown coding or a corrupt or cut stream, with MalformedResponse.
  void SetAcceptEncoding(bool on);

  // Large bodies (16 MiB or more announced): threads of the client's own fault in the body's
  // pages a bounded distance ahead of the read, so that the reading thread only copies. On by
  // default, but only where it pays: where the process may run on at least 3 CPUs (counted from
  // its CPU affinity and its cgroup's CPU quota, not the machine's cores), with one thread fewer
  // than those CPUs, 3 at most. False turns it off.
  void SetPrefaultPages(bool on);

  // Redirects (off by default: a 3xx is the response). When on, 301, 302, 303, 307 and 308
  // with a non-empty Location (the first of two) are followed, up to the limit (default 10;
  // past it RedirectRefused); a relative Location is resolved against the current address as
  // browsers do (dot segments removed, spaces and raw UTF-8 percent-encoded); 303, and 301 or
  // 302 after a POST, go on as a GET without the form, 307 and 308 keep the method and the
  // form. From https to http only when allowed. The response's FinalAddress says where it came
  // from.
  void SetFollowRedirects(bool on);
  void SetRedirectLimit(int redirects);
  void SetAllowRedirectToHttp(bool allow);

  // An HTTP proxy: http requests go to it in absolute form, https ones through a CONNECT
  // tunnel, in which TLS verifies the origin. "host:port" or "http://user:password@host:port"
  // (port 1080 when none is given); the credentials go to the proxy as Basic
  // Proxy-Authorization and never into errors or the log. An empty address means no proxy.
  // Without one set here the environment's is used (http_proxy; https_proxy or HTTPS_PROXY;
  // all_proxy or ALL_PROXY), unless SetProxyFromEnvironment(false).
  void SetProxy(const std::string& address);
  // Hosts reached directly, as no_proxy lists them ("*", "example.com,.local,10.0.0.0/8");
  // without a list set here, no_proxy or NO_PROXY of the environment.
  void SetNoProxy(const std::string& hosts);
  void SetProxyFromEnvironment(bool on);

  // How responses are read, and what fails (ErrorCode, then the message's detail):
  //   - a status code outside 100 to 599, or more than 16 interim responses:
  //     MalformedResponse (12), "status code 600 is outside 100 to 599";
  //   - a chunk-size line (extensions included) or a trailer section over 64 KiB:
  //     FramingTooLarge (20), "a chunk-size line or the trailer section is over 65536 bytes";
  //   - a host name over 255 characters: InvalidAddress (1), before anything is sent.
  // Trailer fields of a chunked body are dropped: the response's fields are its head's.
  // The body's memory grows with what arrives, not with the length the head announces.
  // A kept connection is reused only when it is still open and holds no unread bytes. A GET
  // whose kept connection turns out closed before any answer goes once more over a new
  // connection; a POST is never sent a second time once its bytes went out. Over HTTP/2 a
  // GET also goes once more when the server refused its stream unprocessed (RST_STREAM
  // REFUSED_STREAM, or a GOAWAY whose last stream id is below it); a POST only when none of
  // its bytes had gone out.
  // HTTP/2 keeps the same limits: the header list (also across CONTINUATION frames) within
  // 64 KiB, the body within the body limit, and every wait within the time-outs (a request
  // body held back by a flow-control window that never opens fails after the read time-out,
  // as an unsent request does). Pushed streams are refused; a server that floods PING or
  // SETTINGS frames, or breaks the protocol, fails the calls on that connection.
  //
  // GET (with the default fields, credentials and cookie jar, as Send has them). Returns the
  // whole response (any status; redirects only as SetFollowRedirects says) or nullptr.
  std::unique_ptr<lwHTTPResponse> Execute(const std::string& address);
  std::unique_ptr<lwHTTPResponse> Execute(const lwURI& address);
  // POST of a url-encoded form.
  std::unique_ptr<lwHTTPResponse> Execute(const std::string& address, std::nullopt_t,
                                          const lwForm& form);
  std::unique_ptr<lwHTTPResponse> Execute(const lwURI& address, std::nullopt_t, const lwForm& form);
  // Execute keeps its error for the members below; Send does not touch them.

  // A request of any shape (lwClientRequest says what each member does), over HTTP/1.1 or
  // HTTP/2 alike, with the client's settings, default fields, credentials and cookie jar.
  // The result carries the response and the call's own error. Callbacks run on the calling
  // thread over HTTP/1.1 and on the connection's I/O thread over HTTP/2 (while the calling
  // thread waits); they must not use this client.
  lwClientResult Send(const std::string& address, const lwClientRequest& request);
  lwClientResult Send(const lwURI& address, const lwClientRequest& request);

  // A field sent with every request (before the request's own, which replace it by name);
  // checked as a request's fields are: false, and nothing set, for one that would be refused.
  bool SetDefaultField(const std::string& name, const std::string& value);
  // Credentials for every request that has none of its own (Basic, Digest or Bearer).
  void SetCredentials(std::optional<lwCredentials> credentials);
  // Cookies: received ones are stored, stored ones sent (nullptr, the default: none).
  void SetCookieJar(std::shared_ptr<lwCookieJar> jar);

  // The last call's failure: an lwNetError number (0 = none), its text with the peer's or
  // the OS's own words, and the step with its origin ("lwHTTPClient::Execute: connect to
  // 127.0.0.1:8080").
  int ErrorCode() const;
  std::string ErrorMessage() const;
  std::string ErrorSource() const;

 private:
  struct LW_LOCAL Impl;
  std::unique_ptr<Impl> impl_;
};
