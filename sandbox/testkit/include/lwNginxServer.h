// Debian's nginx run for one test.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lwCompressed.h"

namespace lwtest {

// nginx on free loopback ports (HTTP, HTTPS, and HTTPS that offers HTTP/2 by ALPN, with a
// sandbox-CA certificate for localhost),
// serving a generated root: /index.html (small), /empty.html (0 bytes), /medium.bin (128 KiB) and /big.bin (8 MiB) of
// the known bytes of lwKnownBytes.h), /notfound -> 404, /moved -> 301 to /index.html
// (the Location is the path alone), /hop -> 302 to https://localhost:<https>/moved, /to-http ->
// 302 to http://127.0.0.1:<http>/index.html; compressed bodies of CompressibleText():
// /text/page.txt (gzip on the fly when asked), /gz/page.txt (a precompressed page.txt.gz when
// asked), /br/page.txt (always br-coded); /bomb/zeros.txt (always gzip-coded: kBombMiB MiB of
// zeros from about 1 KiB each); PUT and DELETE under /dav/; /cookies sets a=1 (Path=/) and b=2
// (Max-Age, HttpOnly); /echo answers "method=... authorization=... cookie=... type=... length=...
// x=..." (the request's method and fields, X-Test as x) and then the request body; /to-same-origin
// and /to-other-origin redirect to /echo on 127.0.0.1 and on localhost. Start() returns nullptr with a message on stderr when
// nginx does not come up within 20 s. Like SandboxSite, start it from a thread that outlives
// it: nginx gets SIGTERM when that thread ends.
class NginxServer {
 public:
  static constexpr int kBigFileSize = 8 * 1024 * 1024;
  static constexpr int kBombMiB = 1024;
  // The text the compressed files hold (256 KiB).
  static std::string CompressibleText() { return lwtest::CompressibleText(256 * 1024); }
  static constexpr int kMediumFileSize = 128 * 1024;

  static std::unique_ptr<NginxServer> Start();
  ~NginxServer();  // stops nginx and removes its directory
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int HttpPort() const;
  int HttpsPort() const;
  int Http2Port() const;  // HTTPS with "http2": h2 or http/1.1, as the client asks
  // HTTPS that asks for a client certificate signed by the sandbox CA (ssl_verify_client on).
  int ClientCertPort() const;
  std::string RootDir() const;  // the files served
  std::string HttpUrl(std::string_view path) const;   // "http://127.0.0.1:<port>" + path
  std::string HttpsUrl(std::string_view path) const;  // "https://localhost:<port>" + path
  std::string Http2Url(std::string_view path) const;  // the same on Http2Port()

 private:
  struct Impl;
  explicit NginxServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lwtest
