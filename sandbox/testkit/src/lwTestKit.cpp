/*
 * Small helpers for the test kit: paths built from compile-time macros, certificates made on
 * demand, a free port, and reading and writing whole files.
 */
#include "lwTestKit.h"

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

}  // namespace

std::string SourceDir() { return LW_SOURCE_DIR; }
std::string BuildDir() { return LW_BINARY_DIR; }
std::string ScratchDir() { return BuildDir() + "/sandbox-tmp"; }
std::string CertDir() { return BuildDir() + "/sandbox-certs"; }
std::string PythonPath() { return LW_PYTHON; }

bool EnsureCertificates() {
  static std::mutex mutex;
  static bool made = false;
  // Held while the script runs, so parallel callers wait for the one result. Only success is
  // remembered; after a failure the next call tries again.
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

// The listener is gone on return, so the port was free a moment ago but is not reserved; 0 means
// none was found.
int FreePort() {
  LoopbackListener listener;
  return listener.Listening() ? listener.Port() : 0;
}

// A file that can't be opened reads as empty.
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
