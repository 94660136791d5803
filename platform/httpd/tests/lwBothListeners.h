// The fixture of the server tests: each test runs once against a plain listener and once against
// a TLS one (the sandbox CA's server certificate), its name ending in "/plain" or "/tls", and
// starts its server and connects its raw clients through the fixture so that both are of the
// kind the run is for.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lwRawClient.h"

struct lwServerOptions;

namespace lwhttpdtest {

class BothListeners : public testing::TestWithParam<Transport> {
 protected:
  // lwHTTPClient checks the server's certificate against the sandbox CA.
  void SetUp() override;

  bool Tls() const { return GetParam() == Transport::kTls; }
  std::string Scheme() const { return Tls() ? "https" : "http"; }
  // lwhttpd's arguments for this listener: `extra`, and --tls-cert and --tls-key over TLS.
  std::vector<std::string> Listen(std::vector<std::string> extra = {}) const;
  // The same for an in-process server: the certificate and key over TLS.
  void Listen(lwServerOptions& options) const;
  // A raw client of this run's kind on 127.0.0.1:port (over TLS, past its handshake).
  RawClient Connect(int port) const { return RawClient(port, GetParam()); }
};

// The sandbox CA's server certificate and its key (for localhost, 127.0.0.1 and ::1).
std::string ServerCertificate();
std::string ServerKey();

// "plain" or "tls": the last part of each test's name, and how GoogleTest shows the value.
std::string ListenerName(const testing::TestParamInfo<Transport>& info);
void PrintTo(Transport transport, std::ostream* out);

}  // namespace lwhttpdtest

// Runs every TEST_P of `suite` (a name for BothListeners) against both listeners.
#define LW_ON_BOTH_LISTENERS(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(, suite, testing::Values(lwhttpdtest::Transport::kPlain,         \
                                                    lwhttpdtest::Transport::kTls),          \
                           lwhttpdtest::ListenerName)
