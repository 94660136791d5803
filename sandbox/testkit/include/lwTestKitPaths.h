// Where the test kit keeps its files, and small helpers its servers share.
#pragma once

#include <chrono>
#include <string>

namespace lwtest {

std::string BuildDir();    // the build tree's root
std::string ScratchDir();  // <build>/sandbox-tmp: the servers' temporary directories
std::string CertDir();     // <build>/sandbox-certs: the CA and the server certificate
std::string PythonPath();  // Debian's python, which has the python3-* packages the site uses
// Makes the certificates in CertDir() once (safe when several tests ask at once); false with
// a message on stderr when that fails.
bool EnsureCertificates();
// Reads a whole (small) file; empty when it cannot.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& contents);

}  // namespace lwtest
