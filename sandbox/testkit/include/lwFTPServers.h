// FTP servers for the tests, each on a free loopback port with a fresh home: the sandbox's
// pyftpdlib server (a user with a password, anonymous logins, explicit FTPS), Debian's vsftpd
// (anonymous logins writing in "pub", explicit FTPS demanding TLS session reuse) and ProFTPD
// (anonymous logins, FTPS on TLS 1.2 only, demanding TLS session reuse).
#pragma once

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lwPeerProcess.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace lwtest {

struct FTPServer {
  std::unique_ptr<PeerProcess> process;
  int port = 0;
  std::string user;      // empty for vsftpd (anonymous only)
  std::string password;
  std::string home;      // the folder a login starts in, on the local disk
  std::string loginDir;  // the folder to change to after login ("" or "pub")

  std::string Url(bool tls) const {
    return std::string(tls ? "ftps" : "ftp") + "://localhost:" + std::to_string(port);
  }
};

// A value of the sandbox FTP server's settings file ("name = value" lines).
inline std::string FTPSetting(const std::string& name) {
  std::ifstream in(SourceDir() + "/sandbox/ftp-server.settings");
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    auto trim = [](std::string text) {
      const auto first = text.find_first_not_of(" \t");
      const auto last = text.find_last_not_of(" \t\r");
      return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    if (trim(line.substr(0, equals)) == name) return trim(line.substr(equals + 1));
  }
  return {};
}

inline std::string CertDirOfCa() {
  const std::string ca = CaFile();
  return ca.substr(0, ca.rfind('/'));
}

// The sandbox server (sandbox/ftp_server.py), its homes under ScratchDir(); extra arguments such
// as "--refuse", "EPSV".
inline FTPServer StartSandboxFTP(std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/sandbox/ftp_server.py",
                                   "--cert-dir", CertDirOfCa(), "--temp-dir", ScratchDir()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  FTPServer server;
  server.process = PeerProcess::Start("sandbox/ftp_server.py", argv);
  if (!server.process) return server;
  server.port = server.process->Port("port");
  server.user = server.process->Value("user");
  server.password = FTPSetting("password");
  server.home = server.process->Value("home");
  return server;
}

// Whether vsftpd can run here: installed, and we are root (it needs to be).
inline bool VsftpdUsable() { return ::access("/usr/sbin/vsftpd", X_OK) == 0 && ::geteuid() == 0; }

// vsftpd configured by sandbox/vsftpd_server.py; with tls, explicit FTPS with session reuse
// required, and with requireProtectedData, PROT P required for data.
inline FTPServer StartVsftpd(bool tls, bool requireProtectedData = false) {
  std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/sandbox/vsftpd_server.py",
                                   "--cert-dir", CertDirOfCa()};
  if (tls) argv.push_back("--tls");
  if (requireProtectedData) argv.push_back("--require-protected-data");
  FTPServer server;
  server.process = PeerProcess::Start("sandbox/vsftpd_server.py", argv);
  if (!server.process) return server;
  server.port = server.process->Port("port");
  server.home = server.process->Value("root") + "/pub";
  server.loginDir = "pub";
  return server;
}

// ProFTPD with mod_tls, unpacked by ./dev from Debian's packages into build/proftpd/root (it
// conflicts with vsftpd as a package).
inline std::string ProftpdRoot() { return SourceDir() + "/build/proftpd/root"; }

// Whether ProFTPD can run here: unpacked, and we are root (it needs to be).
inline bool ProftpdUsable() {
  return ::access((ProftpdRoot() + "/usr/sbin/proftpd").c_str(), X_OK) == 0 && ::geteuid() == 0;
}

// ProFTPD configured by sandbox/proftpd_server.py: anonymous logins that write in the login
// folder, explicit FTPS held to TLS 1.2, protected data required, TLS session reuse required.
inline FTPServer StartProftpd() {
  std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/sandbox/proftpd_server.py",
                                   "--root", ProftpdRoot(), "--cert-dir", CertDirOfCa()};
  FTPServer server;
  server.process = PeerProcess::Start("sandbox/proftpd_server.py", argv);
  if (!server.process) return server;
  server.port = server.process->Port("port");
  server.home = server.process->Value("root");
  return server;
}

}  // namespace lwtest
