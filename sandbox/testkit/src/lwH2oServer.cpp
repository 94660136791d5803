/*
 * Runs a real h2o web server over TLS on a loopback port for tests. Start fills a folder with
 * known files, makes sure the certificates exist and then tries up to three times to launch h2o,
 * each time with a fresh port and a rewritten configuration. An object is handed out only after
 * PeerProcess has seen the server become ready, so Port and Url can be used at once. The
 * destructor stops the server before the temporary folders are given up.
 */
#include "lwH2oServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "lwKnownBytes.h"
#include "lwPeerProcess.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace lwtest {
namespace {

constexpr const char* kH2o = "/usr/bin/h2o";
// Another process may take the port from FreePort before h2o binds it, so a failed launch is
// repeated with a new one.
constexpr int kStartAttempts = 3;

std::string Config(const std::string& dir, const std::string& served, int port) {
  std::string cert_dir = CertDir();
  // h2o refuses to keep root's rights; as root it serves as nobody, who can read the root.
  std::string user = geteuid() == 0 ? "user: nobody\n" : "";
  // An update interval of 0 switches OCSP stapling off, so h2o does not look for a responder for
  // the test certificate.
  return user +
         "error-log: " + dir + "/error.log\n"
         "access-log: /dev/null\n"
         "listen:\n"
         "  host: 127.0.0.1\n"
         "  port: " + std::to_string(port) + "\n"
         "  ssl:\n"
         "    certificate-file: " + cert_dir + "/server.pem\n"
         "    key-file: " + cert_dir + "/server.key\n"
         "    ocsp-update-interval: 0\n"
         "hosts:\n"
         "  default:\n"
         "    paths:\n"
         "      /:\n"
         "        file.dir: " + served + "\n";
}

// The served files must be readable by the user h2o serves as: as root that is nobody, who
// may not pass through the build tree's folders (a home of mode 700), so they go to the
// system's temporary folder then.
std::string ServedParent() {
  return geteuid() == 0 ? std::filesystem::temp_directory_path().string() : ScratchDir();
}

bool WriteRoot(const TempDir& served) {
  // When h2o serves as nobody, it needs read and search rights on this folder to reach the files
  // in it.
  chmod(served.Path().c_str(), 0755);
  return WriteFile(served.File("index.html"),
                   "<!DOCTYPE html>\n<html><head><title>Loomwire h2o</title></head>"
                   "<body><p>Loomwire test page</p></body></html>\n") &&
         WriteFile(served.File("empty.html"), "") &&
         WriteFile(served.File("medium.bin"), KnownBytes(H2oServer::kMediumFileSize)) &&
         WriteFile(served.File("big.bin"), KnownBytes(H2oServer::kBigFileSize));
}

}  // namespace

struct H2oServer::Impl {
  TempDir dir{"h2o-"};
  TempDir served{"lw-h2o-root-", ServedParent()};
  std::unique_ptr<PeerProcess> h2o;
  int port = 0;

  bool Launch() {
    port = FreePort();
    if (port == 0) return false;
    std::string config = dir.File("h2o.conf");
    if (!WriteFile(config, Config(dir.Path(), served.Path(), port))) return false;
    h2o = PeerProcess::Start("h2o", {kH2o, "-c", config}, {.ready_ports = {{"https", port}}});
    return h2o != nullptr;
  }
};

H2oServer::H2oServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Start builds an H2oServer only after Launch succeeded, so h2o is set here.
H2oServer::~H2oServer() { impl_->h2o->Stop(); }

std::unique_ptr<H2oServer> H2oServer::Start() {
  auto impl = std::make_unique<Impl>();
  if (impl->dir.Path().empty() || impl->served.Path().empty() || !EnsureCertificates() ||
      !WriteRoot(impl->served)) {
    std::cerr << "lwtest: cannot prepare h2o's files\n";
    return nullptr;
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (impl->Launch()) return std::unique_ptr<H2oServer>(new H2oServer(std::move(impl)));
  }
  std::cerr << "lwtest: h2o did not start; its log says:\n"
            << ReadFile(impl->dir.File("error.log")) << "\n";
  return nullptr;
}

int H2oServer::Port() const { return impl_->port; }

std::string H2oServer::Url(std::string_view path) const {
  return "https://localhost:" + std::to_string(impl_->port) + std::string(path);
}

}  // namespace lwtest
