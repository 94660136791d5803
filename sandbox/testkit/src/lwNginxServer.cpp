/*
 * Runs a private nginx that serves one prepared folder over http, https and HTTP/2, and again on a
 * port that demands a client certificate. Start() ensures the certificates and writes the document
 * root once; each launch attempt then picks four fresh ports, writes a configuration for them and
 * waits for the child process to answer. The temporary directory, the process and the ports are
 * kept in Impl, which passes to the NginxServer object after a successful launch. The files must
 * stay until the process has stopped.
 */
#include "lwNginxServer.h"

#include <filesystem>
#include <iostream>
#include <set>

#include "lwCompressed.h"
#include "lwKnownBytes.h"
#include "lwPeerProcess.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace lwtest {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kEchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";
// FreePort() hands out a port that someone else may take before nginx binds it; a few tries
// with new ports get past that.
constexpr int kStartAttempts = 3;

// The paths stand unquoted in the text, so dir and the certificate folder must hold no spaces or
// semicolons. load_module has to come before the blocks that use the module. Without the echo
// module there is no /echo location, and the redirects that lead to it end in a 404.
std::string Config(const std::string& dir, int http_port, int https_port, int http2_port,
                   int cert_port) {
  std::string cert_dir = CertDir();
  // The echo module (Debian's nginx-light has it) answers with what the request carried.
  const std::string echo = std::filesystem::exists(kEchoModule)
                               ? std::string("load_module ") + kEchoModule + ";\n"
                               : std::string();
  // One server block listens on all three ports, so the same locations and files are reached over
  // http, https and HTTP/2.
  const std::string listens =
      "    listen 127.0.0.1:" + std::to_string(http_port) + ";\n"
      "    listen 127.0.0.1:" + std::to_string(https_port) + " ssl;\n"
      "    listen 127.0.0.1:" + std::to_string(http2_port) + " ssl http2;\n";
  // Without daemon and master process nginx is a single foreground process, so the child that gets
  // started is the one that serves and is stopped. The pid file, logs and temporary folders lie
  // under dir, which lets an ordinary user run it beside a system nginx.
  return echo +
         "daemon off;\n"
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
         "  server {\n" + listens +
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
         // Uploads: PUT and DELETE of files under /dav/.
         "    location /dav/ { dav_methods PUT DELETE; create_full_put_path on; client_max_body_size 0; }\n"
         // Cookies set, and what a request carried, echoed back.
         "    location = /cookies { add_header Set-Cookie \"a=1; Path=/\"; "
         "add_header Set-Cookie \"b=2; Max-Age=3600; HttpOnly\"; return 200 \"set\\n\"; }\n" +
         (echo.empty() ? std::string()
                       : "    location = /echo { client_body_buffer_size 1m; echo_read_request_body; "
                         "echo \"method=$request_method authorization=$http_authorization "
                         "cookie=$http_cookie type=$content_type length=$content_length "
                         "x=$http_x_test\"; echo_request_body; }\n") +
         "    location = /to-other-origin { return 302 http://localhost:" + std::to_string(http_port) + "/echo; }\n"
         "    location = /to-same-origin { return 302 /echo; }\n"
         "  }\n"
         // A server that asks for a client certificate from the sandbox CA.
         "  server {\n"
         "    listen 127.0.0.1:" + std::to_string(cert_port) + " ssl;\n"
         "    server_name localhost;\n"
         "    ssl_certificate " + cert_dir + "/server.pem;\n"
         "    ssl_certificate_key " + cert_dir + "/server.key;\n"
         "    ssl_client_certificate " + cert_dir + "/ca.pem;\n"
         "    ssl_verify_client on;\n"
         "    root " + dir + "/root;\n"
         "  }\n"
         "}\n";
}

// The folders match the locations in Config(). /gz/ needs both files: gzip_static sends
// page.txt.gz to a client that accepts gzip and page.txt to others. The files in /br/ and /bomb/
// are already compressed under plain names, and their Content-Encoding header is added whatever
// the client accepts.
bool WriteCompressedFiles(const TempDir& dir) {
  const std::string text = NginxServer::CompressibleText();
  std::error_code error;
  for (const char* folder : {"root/text", "root/gz", "root/br", "root/bomb"})
    std::filesystem::create_directories(dir.File(folder), error);
  return WriteFile(dir.File("root/text/page.txt"), text) &&
         WriteFile(dir.File("root/gz/page.txt"), text) &&
         WriteFile(dir.File("root/gz/page.txt.gz"), Gzip(text)) &&
         WriteFile(dir.File("root/br/page.txt"), Brotli(text)) &&
         WriteFile(dir.File("root/bomb/zeros.txt"), GzipBomb(NginxServer::kBombMiB));
}

bool WriteRoot(const TempDir& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir.File("root"), error);
  // nginx creates the last folder of each temporary path, such as tmp/body, but not its parent, so
  // tmp must exist before it starts.
  std::filesystem::create_directories(dir.File("tmp"), error);
  std::filesystem::create_directories(dir.File("root/dav"), error);
  // The chain stops at the first file that cannot be written, and Start() then gives up before any
  // launch.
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
  TempDir dir{"nginx-"};
  // Null until Launch() succeeds. Start() builds an NginxServer from such an Impl alone, which the
  // destructor relies on.
  std::unique_ptr<PeerProcess> nginx;
  int http_port = 0;
  int https_port = 0;
  int http2_port = 0;
  int cert_port = 0;

  // May be called again after a failure: it replaces the ports and the configuration and leaves
  // the document root as it is.
  bool Launch();
};

// One try on a pair of fresh ports: true once both accept connections.
bool NginxServer::Impl::Launch() {
  http_port = FreePort();
  https_port = FreePort();
  http2_port = FreePort();
  cert_port = FreePort();
  // The ports are not held while the others are picked, so two calls can return the same one. The
  // set drops duplicates: 4001, 4001, 4002, 4003 leaves three entries and the try fails. A 0 means
  // that no port was found.
  const std::set<int> ports = {http_port, https_port, http2_port, cert_port};
  if (ports.size() != 4 || ports.count(0)) return false;
  std::string config = dir.File("nginx.conf");
  if (!WriteFile(config, Config(dir.Path(), http_port, https_port, http2_port, cert_port))) return false;
  // -e names the error log on the command line, so complaints made before the configuration is
  // read also land in the file that Start() prints.
  nginx = PeerProcess::Start(
      "nginx", {kNginx, "-p", dir.Path(), "-c", config, "-e", dir.File("error.log")},
      {.ready_ports = {{"http", http_port}, {"https", https_port}, {"http2", http2_port},
                       {"cert", cert_port}}});
  return nginx != nullptr;
}

NginxServer::NginxServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Ends the process while its directory still exists; impl_ is destroyed after this body.
NginxServer::~NginxServer() { impl_->nginx->Stop(); }

std::unique_ptr<NginxServer> NginxServer::Start() {
  auto impl = std::make_unique<Impl>();
  // The order counts: nothing is written without a directory, and the certificates must be there
  // because the configuration names their files.
  if (impl->dir.Path().empty() || !EnsureCertificates() || !WriteRoot(impl->dir)) {
    std::cerr << "lwtest: cannot prepare nginx's files\n";
    return nullptr;
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // A failed Launch() leaves impl here for the next try; success moves it, directory included,
    // into the new object.
    if (impl->Launch()) return std::unique_ptr<NginxServer>(new NginxServer(std::move(impl)));
  }
  // Reads the log of the failed tries before the return removes impl and its directory.
  std::cerr << "lwtest: nginx did not start; its log says:\n"
            << ReadFile(impl->dir.File("error.log")) << "\n";
  return nullptr;
}

int NginxServer::HttpPort() const { return impl_->http_port; }
int NginxServer::HttpsPort() const { return impl_->https_port; }
int NginxServer::Http2Port() const { return impl_->http2_port; }
// A request on this port without a certificate from the sandbox CA gets nginx's 400 answer instead
// of the file.
int NginxServer::ClientCertPort() const { return impl_->cert_port; }
std::string NginxServer::RootDir() const { return impl_->dir.File("root"); }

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
