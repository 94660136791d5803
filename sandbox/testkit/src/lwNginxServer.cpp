/*
 * Runs a real nginx for tests on three loopback ports: plain HTTP, HTTPS, and HTTPS with HTTP/2.
 * Start writes the served files and makes sure the certificates exist, then tries up to three
 * times to launch nginx, each time with new ports and a new configuration. Configuration, logs,
 * temporary files and served files share one temporary folder. The object exists only after all
 * three ports were reported ready, and its destructor stops nginx before that folder is given up.
 */
#include "lwNginxServer.h"

#include <filesystem>
#include <iostream>

#include "lwCompressed.h"
#include "lwKnownBytes.h"
#include "lwPeerProcess.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace lwtest {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
// FreePort() hands out a port that someone else may take before nginx binds it; a few tries
// with new ports get past that.
constexpr int kStartAttempts = 3;

std::string Config(const std::string& dir, int http_port, int https_port, int http2_port) {
  std::string cert_dir = CertDir();
  return "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid " + dir + "/nginx.pid;\n"
         "error_log " + dir + "/error.log warn;\n"
         "events { worker_connections 512; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path " + dir + "/tmp/body;\n"
         "  proxy_temp_path " + dir + "/tmp/proxy;\n"
         "  fastcgi_temp_path " + dir + "/tmp/fastcgi;\n"
         "  uwsgi_temp_path " + dir + "/tmp/uwsgi;\n"
         "  scgi_temp_path " + dir + "/tmp/scgi;\n"
         "  types { text/html html; text/plain txt; application/octet-stream bin; }\n"
         "  default_type application/octet-stream;\n"
         "  sendfile on;\n"
         "  keepalive_requests 10000;\n"
         "  absolute_redirect off;\n"
         "  server {\n"
         "    listen 127.0.0.1:" + std::to_string(http_port) + ";\n"
         "    listen 127.0.0.1:" + std::to_string(https_port) + " ssl;\n"
         "    listen 127.0.0.1:" + std::to_string(http2_port) + " ssl http2;\n"
         "    server_name localhost;\n"
         "    ssl_certificate " + cert_dir + "/server.pem;\n"
         "    ssl_certificate_key " + cert_dir + "/server.key;\n"
         "    root " + dir + "/root;\n"
         "    location = /moved { return 301 /index.html; }\n"
         // Compressed bodies: made on the fly, precompressed .gz, precompressed br (this
         // nginx has no brotli module: the file is sent as it is, with its coding named), and
         // a gzip bomb.
         "    location /text/ { gzip on; gzip_types text/plain; gzip_min_length 1000; }\n"
         "    location /gz/ { gzip_static on; }\n"
         "    location /br/ { add_header Content-Encoding br; }\n"
         "    location /bomb/ { add_header Content-Encoding gzip; }\n"
         // Redirects: a chain from https to https, and one from https to http.
         "    location = /hop { return 302 https://localhost:" + std::to_string(https_port) + "/moved; }\n"
         "    location = /to-http { return 302 http://127.0.0.1:" + std::to_string(http_port) + "/index.html; }\n"
         "  }\n"
         "}\n";
}

bool WriteCompressedFiles(const TempDir& dir) {
  const std::string text = NginxServer::CompressibleText();
  // Taking an error code keeps create_directories from throwing. It is not looked at; the result
  // rests on the writes below.
  std::error_code error;
  for (const char* folder : {"root/text", "root/gz", "root/br", "root/bomb"})
    std::filesystem::create_directories(dir.File(folder), error);
  // In gz both forms are needed: gzip_static sends page.txt.gz to a client that accepts gzip and
  // page.txt to others. The files in br and bomb hold compressed bytes under a plain name, and
  // their locations only add the header, so a client gets them compressed even when it did not ask
  // for that.
  return WriteFile(dir.File("root/text/page.txt"), text) &&
         WriteFile(dir.File("root/gz/page.txt"), text) &&
         WriteFile(dir.File("root/gz/page.txt.gz"), Gzip(text)) &&
         WriteFile(dir.File("root/br/page.txt"), Brotli(text)) &&
         WriteFile(dir.File("root/bomb/zeros.txt"), GzipBomb(NginxServer::kBombMiB));
}

bool WriteRoot(const TempDir& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir.File("root"), error);
  // nginx creates tmp/body and its siblings itself, but not their parent folder.
  std::filesystem::create_directories(dir.File("tmp"), error);
  return WriteFile(dir.File("root/index.html"),
                   "<!DOCTYPE html>\n<html><head><title>Loomwire nginx</title></head>"
                   "<body><p>Loomwire test page</p></body></html>\n") &&
         WriteFile(dir.File("root/empty.html"), "") &&
         WriteFile(dir.File("root/medium.bin"), KnownBytes(NginxServer::kMediumFileSize)) &&
         WriteFile(dir.File("root/big.bin"), KnownBytes(NginxServer::kBigFileSize)) &&
         WriteCompressedFiles(dir);
}

}  // namespace

struct NginxServer::Impl {
  // Declared before the process, so it is destroyed after it and the folder outlasts the server.
  TempDir dir{"nginx-"};
  std::unique_ptr<PeerProcess> nginx;
  int http_port = 0;
  int https_port = 0;
  int http2_port = 0;

  bool Launch();
};

// One try on a pair of fresh ports: true once both accept connections.
bool NginxServer::Impl::Launch() {
  http_port = FreePort();
  https_port = FreePort();
  http2_port = FreePort();
  // FreePort reports failure as 0. It does not hold a port for its caller, so separate calls may
  // return the same number; such a draw counts as a failed attempt, and Start draws again.
  if (http_port == 0 || https_port == 0 || http2_port == 0 || http_port == https_port ||
      http2_port == http_port || http2_port == https_port)
    return false;
  std::string config = dir.File("nginx.conf");
  if (!WriteFile(config, Config(dir.Path(), http_port, https_port, http2_port))) return false;
  // The -e option names the log before the configuration is read, so that errors in the
  // configuration also reach the file that Start prints. The relative paths of nginx start at the
  // -p folder.
  nginx = PeerProcess::Start(
      "nginx", {kNginx, "-p", dir.Path(), "-c", config, "-e", dir.File("error.log")},
      {.ready_ports = {{"http", http_port}, {"https", https_port}, {"http2", http2_port}}});
  return nginx != nullptr;
}

NginxServer::NginxServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Start builds an NginxServer only after Launch returned true, so nginx is not null here.
NginxServer::~NginxServer() { impl_->nginx->Stop(); }

std::unique_ptr<NginxServer> NginxServer::Start() {
  auto impl = std::make_unique<Impl>();
  if (impl->dir.Path().empty() || !EnsureCertificates() || !WriteRoot(impl->dir)) {
    std::cerr << "lwtest: cannot prepare nginx's files\n";
    return nullptr;
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // impl is moved away only when the function returns, so after the last failed attempt its
    // folder and log are still there for the message below.
    if (impl->Launch()) return std::unique_ptr<NginxServer>(new NginxServer(std::move(impl)));
  }
  std::cerr << "lwtest: nginx did not start; its log says:\n"
            << ReadFile(impl->dir.File("error.log")) << "\n";
  return nullptr;
}

// Each launch sets the ports anew, but none follows once Start has returned, so these numbers stay
// fixed for the object's life.
int NginxServer::HttpPort() const { return impl_->http_port; }
int NginxServer::HttpsPort() const { return impl_->https_port; }
int NginxServer::Http2Port() const { return impl_->http2_port; }

// The path is appended unchanged and must begin with a slash. This port differs from the one in
// HttpsUrl, which is how a test chooses HTTP/2.
std::string NginxServer::Http2Url(std::string_view path) const {
  return "https://localhost:" + std::to_string(impl_->http2_port) + std::string(path);
}

std::string NginxServer::HttpUrl(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->http_port) + std::string(path);
}

std::string NginxServer::HttpsUrl(std::string_view path) const {
  return "https://localhost:" + std::to_string(impl_->https_port) + std::string(path);
}

}  // namespace lwtest
