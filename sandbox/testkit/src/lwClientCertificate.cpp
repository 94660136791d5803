/*
 * Makes a client key and a certificate signed by the test kit's own CA, by running the openssl
 * program through the shell. The CA files must exist before the signing step, so they are ensured
 * first. The key, the request, the certificate and openssl's log all stay in the caller's
 * directory.
 */
#include "lwClientCertificate.h"

#include <cstdlib>
#include <iostream>

#include "lwTestKitPaths.h"

namespace lwtest {

bool MakeClientCertificate(const std::string& dir) {
  if (!EnsureCertificates()) return false;
  const std::string ca = CertDir();
  const std::string ext = dir + "/client.ext";
  if (!WriteFile(ext, "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=clientAuth\n")) return false;
  // The paths are the test's own temporary ones: no outside text reaches the shell.
  const std::string commands =
      "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc -subj /CN=loomwire-client"
      " -keyout '" + dir + "/client.key' -out '" + dir + "/client.csr' 2>&1 &&"
      " openssl x509 -req -in '" + dir + "/client.csr' -CA '" + ca + "/ca.pem' -CAkey '" + ca + "/ca.key'"
      " -set_serial 0x" + std::to_string(std::rand() + 1000) + " -days 30 -extfile '" + ext +
      "' -out '" + dir + "/client.pem' 2>&1";
  // The parentheses put both openssl commands under one redirection, and && makes a failure of
  // either one the status tested here.
  if (std::system(("(" + commands + ") >'" + dir + "/openssl.log'").c_str()) != 0) {
    std::cerr << "lwtest: cannot make a client certificate: " << ReadFile(dir + "/openssl.log") << "\n";
    return false;
  }
  return true;
}

}  // namespace lwtest
