// A client certificate signed by the sandbox CA, for servers that ask for one.
#pragma once

#include <string>

namespace lwtest {

// Writes client.pem and client.key (PEM, key unencrypted) into dir, signed by the CA of
// CertDir(); false, with openssl's words on stderr, when that fails.
bool MakeClientCertificate(const std::string& dir);

}  // namespace lwtest
