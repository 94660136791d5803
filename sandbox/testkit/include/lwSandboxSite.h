// The sandbox web site (python, sandbox/site.py) run for one test.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lwtest {

struct ReceivedRequest {             // one request as the sandbox site received it
  std::string method, target, host;  // host = the Host header as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SandboxLogin {  // the one login the site's /login accepts
  std::string user_id, password;
};

struct SandboxOptions {
  bool port80 = false;  // HTTP on port 80 (only inside a private network namespace)
};

// The site with HTTPS speaking one TLS version alone ("1.2" or "1.3"), for the clients' version
// selectors; otherwise as Start().
struct SandboxTlsOnly {
  std::string version;
};

// The sandbox web site on loopback: HTTP on 127.0.0.1 and HTTPS with a certificate for
// localhost, 127.0.0.1 and ::1 signed by the sandbox CA. Start() waits until the site is ready
// (deadline 20 s) and returns nullptr with a message on stderr when it cannot.
// Start it from a thread that outlives it (the test's main thread, or SetUpTestSuite): the
// site gets SIGTERM when that thread ends, so a test that dies leaves no server behind.
class SandboxSite {
 public:
  static std::unique_ptr<SandboxSite> Start(const SandboxOptions& options = {});
  static std::unique_ptr<SandboxSite> Start(const SandboxTlsOnly& tls);
  // The login the site accepts, from the sandbox's own settings (sandbox/login.settings).
  static SandboxLogin Login();
  ~SandboxSite();  // stops the site
  SandboxSite(const SandboxSite&) = delete;
  SandboxSite& operator=(const SandboxSite&) = delete;

  int HttpPort() const;
  int HttpsPort() const;
  std::string HttpUrl(std::string_view path) const;   // "http://127.0.0.1:<port>" + path
  std::string HttpsUrl(std::string_view path) const;  // "https://localhost:<port>" + path
  std::vector<ReceivedRequest> Received() const;      // every request so far, in order

 private:
  struct Impl;
  explicit SandboxSite(std::unique_ptr<Impl> impl);
  static std::unique_ptr<SandboxSite> Start(const SandboxOptions& options, const SandboxTlsOnly& tls);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lwtest
