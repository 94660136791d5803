/*
 * Runs a private Apache on a loopback port, with a WebDAV folder, a folder behind a digest login
 * and one behind a basic login. Start() lays out everything the server needs in a temporary
 * directory (documents, password files, lock folder), writes a configuration for a free port and
 * launches the server as a child process, trying again with another port if it does not come up.
 * The directory, the process and the port live together in Impl, which passes to the ApacheServer
 * object only after a successful launch. The directory must outlive the process, because the
 * configuration, logs, locks and documents are all in it.
 */
#include "lwApacheServer.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "lwPeerProcess.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace lwtest {
namespace {

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kModules = "/usr/lib/apache2/modules/";
// FreePort() does not keep the port reserved, so another program may bind it before Apache does.
// Each attempt takes a new port.
constexpr int kStartAttempts = 3;

// Returns the digest as lower-case hex, high half of each byte first: 0xa7 gives "a" (10) and then
// "7". The 16 bytes of an MD5 make 32 characters, the form a digest password file holds.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// The LoadModule lines must come first, as Apache reads the file in order and refuses a directive
// whose module is not loaded yet. "mime" becomes "LoadModule mime_module
// /usr/lib/apache2/modules/mod_mime.so". The paths stand unquoted in most directives, so dir must
// hold no spaces.
std::string Config(const std::string& dir, int port, const std::string& user) {
  std::string modules;
  for (const char* module : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user",
                             "auth_basic", "auth_digest", "dav", "dav_fs", "mime"})
    modules += std::string("LoadModule ") + module + "_module " + kModules + "mod_" + module + ".so\n";
  // The pid file, mutexes, log and DAV locks all go under dir, which keeps this server apart from
  // a system Apache. Location sections are applied after Directory sections, so "Require
  // valid-user" replaces the "all granted" of the document root for /digest/ and /basic/, while
  // /dav/ stays open.
  return modules +
         "ServerName localhost\n"
         "ServerRoot " + dir + "\n"
         "Listen 127.0.0.1:" + std::to_string(port) + "\n"
         "PidFile " + dir + "/apache.pid\n"
         "DefaultRuntimeDir " + dir + "\n"
         "Mutex file:" + dir + " default\n"
         "ErrorLog " + dir + "/error.log\n"
         "LogLevel warn\n"
         "User " + user + "\n"
         "Group " + user + "\n"
         "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\n"
         "TypesConfig /etc/mime.types\n"
         "DocumentRoot " + dir + "/root\n"
         "DavLockDB " + dir + "/lock/davlock\n"
         "<Directory " + dir + "/root>\n  Require all granted\n</Directory>\n"
         "<Location /dav/>\n  Dav On\n</Location>\n"
         "<Location /digest/>\n"
         "  AuthType Digest\n  AuthName \"" + std::string(ApacheServer::kRealm) + "\"\n"
         "  AuthDigestDomain /digest/\n  AuthDigestProvider file\n"
         "  AuthUserFile " + dir + "/digest.passwd\n  Require valid-user\n</Location>\n"
         "<Location /basic/>\n"
         "  AuthType Basic\n  AuthName \"" + std::string(ApacheServer::kRealm) + "\"\n"
         "  AuthBasicProvider file\n  AuthUserFile " + dir + "/basic.passwd\n  Require valid-user\n"
         "</Location>\n";
}

}  // namespace

struct ApacheServer::Impl {
  // Under the system's temporary folder, not the build tree: apache's worker user (www-data
  // when run as root) must reach it, and a checkout under /root is closed to other users.
  TempDir dir{"apache-", std::filesystem::temp_directory_path().string()};
  // Null until an attempt in Start() succeeds. Only such an Impl reaches the ApacheServer
  // constructor there, which is why the destructor can call Stop() without a test.
  std::unique_ptr<PeerProcess> apache;
  int port = 0;
};

ApacheServer::ApacheServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Stops the server here, before impl_ is destroyed and the temporary directory goes with it.
ApacheServer::~ApacheServer() { impl_->apache->Stop(); }

std::unique_ptr<ApacheServer> ApacheServer::Start() {
  auto impl = std::make_unique<Impl>();
  const std::string& dir = impl->dir.Path();
  if (dir.empty()) return nullptr;
  std::error_code error;
  for (const char* folder : {"root/digest", "root/basic", "root/dav", "lock"})
    std::filesystem::create_directories(impl->dir.File(folder), error);
  // Run as root, apache serves as www-data, which must reach and write the files.
  const bool root = geteuid() == 0;
  const std::string user = root ? "www-data" : getpwuid(geteuid())->pw_name;
  const std::string realm = kRealm;
  // A digest line is user, realm and MD5(user:realm:password). The client hashes the realm it gets
  // in the challenge, so this realm must equal the AuthName in Config(); both come from kRealm.
  const std::string user_line = std::string(kUser) + ":" + realm + ":" +
                                Md5Hex(std::string(kUser) + ":" + realm + ":" + kPassword) + "\n";
  // Basic's file in apache's own format: {SHA} and the base64 of the password's SHA-1.
  unsigned char sha[EVP_MAX_MD_SIZE];
  unsigned int sha_size = 0;
  const std::string password = kPassword;
  EVP_Digest(password.data(), password.size(), sha, &sha_size, EVP_sha1(), nullptr);
  // The 20 bytes of a SHA-1 become 28 base64 characters and a closing NUL, so 64 bytes are enough,
  // and the text can be read as a C string below.
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, sha, static_cast<int>(sha_size));
  if (!WriteFile(impl->dir.File("digest.passwd"), user_line) ||
      !WriteFile(impl->dir.File("basic.passwd"),
                 std::string(kUser) + ":{SHA}" + reinterpret_cast<const char*>(encoded) + "\n") ||
      !WriteFile(impl->dir.File("root/digest/secret.txt"), "digest secret\n") ||
      !WriteFile(impl->dir.File("root/basic/secret.txt"), "basic secret\n")) {
    std::cerr << "lwtest: cannot write apache's files\n";
    return nullptr;
  }
  if (root) {
    // This must follow the writing of the files, or the later ones would keep their narrower
    // permissions. The iterator does not yield dir itself, so it gets its permissions separately.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::all, error);
    std::filesystem::permissions(dir, std::filesystem::perms::all, error);
  }
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    impl->port = FreePort();
    if (impl->port == 0) continue;
    const std::string config = impl->dir.File("apache2.conf");
    if (!WriteFile(config, Config(dir, impl->port, user))) return nullptr;
    // With -X Apache stays in the foreground as a single process, so the child started here is the
    // server itself and not a launcher that exits at once.
    impl->apache = PeerProcess::Start("apache2", {kApache, "-X", "-f", config},
                                      {.ready_ports = {{"http", impl->port}}});
    if (impl->apache) return std::unique_ptr<ApacheServer>(new ApacheServer(std::move(impl)));
  }
  // The log has to be read before the return, since impl still owns the directory that holds it.
  std::cerr << "lwtest: apache2 did not start; its log says:\n"
            << ReadFile(impl->dir.File("error.log")) << "\n";
  return nullptr;
}

int ApacheServer::Port() const { return impl_->port; }
std::string ApacheServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}
std::string ApacheServer::RootDir() const { return impl_->dir.File("root"); }

}  // namespace lwtest
