// Debian's h2o run for one test: HTTPS that offers HTTP/2 and HTTP/1.1 by ALPN.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lwtest {

// h2o on a free loopback port, TLS with a sandbox-CA certificate for localhost, serving a
// generated root: /index.html (small), /empty.html (0 bytes), /medium.bin (128 KiB) and /big.bin (8 MiB) of the known
// bytes of lwKnownBytes.h). Start() returns nullptr with a message on stderr when h2o does not
// come up within 20 s. Start it from a thread that outlives it, as NginxServer.
class H2oServer {
 public:
  static constexpr int kBigFileSize = 8 * 1024 * 1024;
  static constexpr int kMediumFileSize = 128 * 1024;

  static std::unique_ptr<H2oServer> Start();
  ~H2oServer();
  H2oServer(const H2oServer&) = delete;
  H2oServer& operator=(const H2oServer&) = delete;

  int Port() const;
  std::string Url(std::string_view path) const;  // "https://localhost:<port>" + path

 private:
  struct Impl;
  explicit H2oServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lwtest
