// The two listeners of the server tests.
#include "lwBothListeners.h"

#include <stdlib.h>

#include <filesystem>

#include "lwServerOptions.h"
#include "lwTestKit.h"

namespace fs = std::filesystem;

namespace lwhttpdtest {

// The certificate and key are looked up beside the file that lwtest::CaFile() names. With an empty
// CaFile() they would be bare relative names, which SetUp rules out for the fixture's tests.
std::string ServerCertificate() { return (fs::path(lwtest::CaFile()).parent_path() / "server.pem").string(); }
std::string ServerKey() { return (fs::path(lwtest::CaFile()).parent_path() / "server.key").string(); }

void BothListeners::SetUp() {
  ASSERT_FALSE(lwtest::CaFile().empty());
  // The last argument replaces a value inherited from the environment.
  setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
}

std::vector<std::string> BothListeners::Listen(std::vector<std::string> extra) const {
  // The options go at the end, so a caller may pass a whole command line whose program path stays
  // first.
  if (Tls()) extra.insert(extra.end(), {"--tls-cert", ServerCertificate(), "--tls-key", ServerKey()});
  return extra;
}

void BothListeners::Listen(lwServerOptions& options) const {
  if (!Tls()) return;
  options.tlsCertFile = ServerCertificate();
  options.tlsKeyFile = ServerKey();
}

std::string ListenerName(const testing::TestParamInfo<Transport>& info) {
  return testing::PrintToString(info.param);
}

void PrintTo(Transport transport, std::ostream* out) { *out << (transport == Transport::kTls ? "tls" : "plain"); }

}  // namespace lwhttpdtest
