#include "lwTestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "lwChildProcess.h"
#include "lwLoopbackListener.h"
#include "lwTestKitPaths.h"

namespace lwtest {
namespace {

constexpr std::chrono::milliseconds kCertificateWait{60000};
constexpr int kConnectWaitMs = 200;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

std::string SourceDir() { return LW_SOURCE_DIR; }
std::string BuildDir() { return LW_BINARY_DIR; }
std::string ScratchDir() { return BuildDir() + "/sandbox-tmp"; }
std::string CertDir() { return BuildDir() + "/sandbox-certs"; }
std::string PythonPath() { return LW_PYTHON; }

bool EnsureCertificates() {
  static std::mutex mutex;
  static bool made = false;
  std::lock_guard lock(mutex);
  if (made) return true;
  ChildProcess certs;
  if (!certs.Spawn({PythonPath(), SourceDir() + "/sandbox/certs.py", "--cert-dir", CertDir(), "--quiet"})) {
    return false;
  }
  std::optional<int> status = certs.Wait(kCertificateWait);
  made = status && *status == 0;
  if (!made) std::cerr << "lwtest: sandbox/certs.py could not make " << CertDir() << "\n";
  return made;
}

std::string CaFile() {
  EnsureCertificates();
  return CertDir() + "/ca.pem";
}

int FreePort() {
  LoopbackListener listener;
  return listener.Listening() ? listener.Port() : 0;
}

bool PortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback(port);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    connected = poll(&waiting, 1, kConnectWaitMs) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  close(fd);
  return connected;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  return static_cast<bool>(out.flush());
}

}  // namespace lwtest
