/*
 * Runs the Python sandbox site as a child process and gives a test its ports, its URLs and the
 * requests it received. Start has the certificates made, launches the script with a log file in a
 * temporary directory, and hands out an object only if the process started. The log is the way
 * back: Received reads and parses the whole file anew on each call, so its result grows as the
 * site writes. The login is read from the same settings file that the site is given, so both sides
 * agree on it.
 */
#include "lwSandboxSite.h"

#include <boost/json.hpp>
#include <iostream>
#include <sstream>

#include "lwPeerProcess.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace lwtest {
namespace {

// The site writes each received byte as one character (latin-1); JSON carries those as
// UTF-8, which this turns back into the bytes.
std::string Latin1Bytes(std::string_view utf8) {
  std::string bytes;
  bytes.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    // Lead bytes 0xC0 to 0xC3 cover U+0000 to U+00FF in two bytes: C3 A9 becomes ((0xC3 & 3) << 6)
    // | (0xA9 & 0x3F) = 0xE9. Any other byte, or a lead byte at the very end, is copied unchanged.
    if (lead >= 0xC0 && lead <= 0xC3 && i + 1 < utf8.size()) {
      auto next = static_cast<unsigned char>(utf8[++i]);
      bytes.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(lead));
    }
  }
  return bytes;
}

std::string StringField(const boost::json::object& object, std::string_view name) {
  const boost::json::value* value = object.if_contains(name);
  // A missing field and one that is not a string both read as empty, so callers can't tell them
  // from an empty value.
  if (value == nullptr || !value->is_string()) return {};
  return Latin1Bytes(value->get_string());
}

ReceivedRequest ToRequest(const boost::json::object& line) {
  ReceivedRequest request;
  request.method = StringField(line, "method");
  request.target = StringField(line, "target");
  request.host = StringField(line, "host");
  request.body = StringField(line, "body");
  if (const boost::json::value* headers = line.if_contains("headers");
      headers != nullptr && headers->is_array()) {
    for (const boost::json::value& pair : headers->get_array()) {
      // A malformed entry is dropped alone; the others keep their order, and repeated names stay
      // separate.
      if (!pair.is_array() || pair.get_array().size() != 2) continue;
      const auto& items = pair.get_array();
      if (!items[0].is_string() || !items[1].is_string()) continue;
      request.headers.emplace_back(Latin1Bytes(items[0].get_string()),
                                   Latin1Bytes(items[1].get_string()));
    }
  }
  return request;
}

std::string LoginSettingsFile() { return SourceDir() + "/sandbox/login.settings"; }

}  // namespace

struct SandboxSite::Impl {
  // Declared before the process and so destroyed after it: the site's log lives in this directory.
  TempDir dir{"site-"};
  std::unique_ptr<PeerProcess> site;
  int http_port = -1;
  int https_port = -1;
};

SandboxSite::SandboxSite(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Start never builds an object without a process, so the pointer needs no check here.
SandboxSite::~SandboxSite() { impl_->site->Stop(); }

std::unique_ptr<SandboxSite> SandboxSite::Start(const SandboxOptions& options) {
  return Start(options, SandboxTlsOnly{});
}

std::unique_ptr<SandboxSite> SandboxSite::Start(const SandboxTlsOnly& tls) { return Start(SandboxOptions{}, tls); }

std::unique_ptr<SandboxSite> SandboxSite::Start(const SandboxOptions& options, const SandboxTlsOnly& tls) {
  auto impl = std::make_unique<Impl>();
  if (impl->dir.Path().empty() || !EnsureCertificates()) return nullptr;
  // Port 0 asks for any free port; the real numbers are read back from the process by name below.
  // Port 80 needs the right to bind low ports.
  std::vector<std::string> argv = {PythonPath(), SourceDir() + "/sandbox/site.py",
                                   "--http-port", options.port80 ? "80" : "0",
                                   "--https-port", "0",
                                   "--cert-dir", CertDir(),
                                   "--login-settings", LoginSettingsFile(),
                                   "--log", impl->dir.File("requests.jsonl")};
  if (!tls.version.empty()) argv.insert(argv.end(), {"--tls-only", tls.version});
  impl->site = PeerProcess::Start("sandbox/site.py", argv);
  if (impl->site == nullptr) return nullptr;
  impl->http_port = impl->site->Port("http_port");
  impl->https_port = impl->site->Port("https_port");
  return std::unique_ptr<SandboxSite>(new SandboxSite(std::move(impl)));
}

SandboxLogin SandboxSite::Login() {
  SandboxLogin login;
  std::istringstream settings(ReadFile(LoginSettingsFile()));
  for (std::string line; std::getline(settings, line);) {
    // With CRLF line ends, the password would otherwise keep a carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("UID=", 0) == 0) login.user_id = line.substr(4);
    if (line.rfind("PWD=", 0) == 0) login.password = line.substr(4);
  }
  return login;
}

int SandboxSite::HttpPort() const { return impl_->http_port; }
int SandboxSite::HttpsPort() const { return impl_->https_port; }

std::string SandboxSite::HttpUrl(std::string_view path) const {
  // The path is appended as it is, so it must bring its own leading slash.
  return "http://127.0.0.1:" + std::to_string(impl_->http_port) + std::string(path);
}

std::string SandboxSite::HttpsUrl(std::string_view path) const {
  return "https://localhost:" + std::to_string(impl_->https_port) + std::string(path);
}

std::vector<ReceivedRequest> SandboxSite::Received() const {
  std::vector<ReceivedRequest> requests;
  std::istringstream log(ReadFile(impl_->dir.File("requests.jsonl")));
  std::string line;
  while (std::getline(log, line)) {
    boost::system::error_code error;
    boost::json::value record = boost::json::parse(line, error);
    // A line still being written has no newline yet; getline hands it over but it won't parse.
    if (error || !record.is_object()) continue;
    requests.push_back(ToRequest(record.get_object()));
  }
  return requests;
}

}  // namespace lwtest
