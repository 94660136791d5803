// lwhttpd with webcheckout run for one test (see CheckoutShop.h).
#include "CheckoutShop.h"

#include <lwSettingsFile.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "lwPeerProcess.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace checkouttest {
namespace {

// Runs lwhttpd with the plug-in as a child process on a root and settings file made for one test.
// Start prepares certificates, root and settings in that order, then launches the server, trying
// again with another port if it does not come up. The shop object it returns owns the temporary
// directory and the process, and stops the server when destroyed.
constexpr int kPortAttempts = 5;  // a free port may be taken by someone else before we bind it

}  // namespace

// The 1 replaces a value that is already set. The change holds for the whole process, and setenv
// must not run while other threads read the environment.
void TrustSandboxCa() { setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1); }

// The directory macro has to be a string literal, because it is joined to the file name at compile
// time.
std::string ShippedSettingsFile() { return LW_WEBCHECKOUT_DIR "/webcheckout.settings"; }
std::string PluginFile() { return LW_WEBCHECKOUT_PLUGIN; }
std::string PluginSourceFile() { return LW_WEBCHECKOUT_DIR "/src/webcheckout.cpp"; }

// An unreadable file and a missing name both give an empty text, so a caller cannot tell them
// apart.
std::string ShippedSetting(const std::string& name) {
  lwSettingsFile file;
  if (!file.Read(ShippedSettingsFile(), {})) return {};
  return file.Get(name).value_or("");
}

bool WriteShopSettings(const std::string& path, const std::string& gatewayBaseUrl,
                       const std::string& resultPageUrl, const std::string& sourceFilePath) {
  // Opening truncates the file, so Start can write the same path again on each attempt.
  std::ofstream out(path);
  out << "# written for one test\n"
      << "gatewayBaseUrl = " << gatewayBaseUrl << "\n"
      << "resultPageUrl = " << resultPageUrl << "\n";
  // A credential missing from the shipped file is written as an empty value and does not make the
  // function return false.
  for (const char* name : {"gatewayUserId", "gatewayPassword", "gatewayEntityId"})
    out << name << " = " << ShippedSetting(name) << "\n";
  out << "sourceFilePath = " << sourceFilePath << "\n";
  // Flushing first brings out write errors still waiting in the buffer. A failed open shows here
  // as well, since the stream stays in its failed state.
  return static_cast<bool>(out.flush());
}

struct CheckoutShop::Impl {
  // Declared before the server and therefore destroyed after it, so the root outlives the process
  // object that uses it.
  lwtest::TempDir dir{"shop-"};
  std::unique_ptr<lwtest::PeerProcess> server;
  int port = 0;

  std::string RootPath() const { return dir.File("root"); }
  std::string SourceCopy() const { return RootPath() + "/src/webcheckout.cpp"; }

  bool MakeRoot() {
    // The sandbox's root (the stylesheet), and a copy, not a link, of the plug-in's source:
    // the server refuses paths that leave its root through a link.
    std::error_code ec;
    // These overloads report through ec and do not throw. Each later step runs only if ec is still
    // clear, so the message below belongs to the first step that failed.
    std::filesystem::copy(lwtest::SourceDir() + "/sandbox/www", RootPath(),
                          std::filesystem::copy_options::recursive, ec);
    if (!ec) std::filesystem::create_directories(RootPath() + "/src", ec);
    if (!ec) std::filesystem::copy_file(PluginSourceFile(), SourceCopy(), ec);
    if (ec) std::cerr << "cannot make the shop's root " << RootPath() << ": " << ec.message() << "\n";
    return !ec;
  }
};

CheckoutShop::CheckoutShop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CheckoutShop::~CheckoutShop() { Stop(); }

std::unique_ptr<CheckoutShop> CheckoutShop::Start(const ShopOptions& options) {
  if (!lwtest::EnsureCertificates()) return nullptr;
  auto impl = std::make_unique<Impl>();
  if (impl->dir.Path().empty() || !impl->MakeRoot()) return nullptr;
  const std::string settings = impl->dir.File("webcheckout.settings");

  for (int attempt = 0; attempt < kPortAttempts && !impl->server; ++attempt) {
    // The result page's address names this server's port, so the port is chosen first.
    int port = options.port;
    if (port == 0 && options.resultPageUrl.empty()) port = lwtest::FreePort();
    const std::string resultPageUrl =
        options.resultPageUrl.empty()
            ? "https://localhost:" + std::to_string(port) + "/prg/CheckoutResult"
            : options.resultPageUrl;
    if (!WriteShopSettings(settings, options.gatewayBaseUrl, resultPageUrl, impl->SourceCopy()))
      return nullptr;
    // env puts the sandbox CA in the server's trust store, for its requests to the gateway.
    impl->server = lwtest::PeerProcess::Start(
        "lwhttpd",
        {"/usr/bin/env", "SSL_CERT_FILE=" + lwtest::CaFile(), LW_HTTPD_PROGRAM, "--root",
         impl->RootPath(), "--listen", "127.0.0.1:" + std::to_string(port), "--tls-cert",
         lwtest::CertDir() + "/server.pem", "--tls-key", lwtest::CertDir() + "/server.key",
         "--workers", std::to_string(options.workers), "--plugin", PluginFile(), "--settings",
         settings});
    // A fixed port gets one attempt, since another round would ask for the same port.
    if (options.port != 0) break;
  }
  if (!impl->server) return nullptr;
  // The port comes from the running server, which also covers the case where it was told to listen
  // on 0.
  impl->port = impl->server->Port("port");
  return std::unique_ptr<CheckoutShop>(new CheckoutShop(std::move(impl)));
}

int CheckoutShop::Port() const { return impl_->port; }
std::string CheckoutShop::Url(const std::string& path) const {
  return "https://localhost:" + std::to_string(impl_->port) + path;
}
std::string CheckoutShop::Root() const { return impl_->RootPath(); }
std::string CheckoutShop::SourceCopy() const { return impl_->SourceCopy(); }
std::string CheckoutShop::Output() const { return impl_->server ? impl_->server->Output() : ""; }
// The process object is kept, so Output can still be asked after a stop. The destructor comes
// through here again.
void CheckoutShop::Stop() {
  if (impl_->server) impl_->server->Stop();
}

}  // namespace checkouttest
