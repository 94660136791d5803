// A private network namespace for the test process, so that it may own port 80 on loopback.
#pragma once

#include <string>

namespace lwtest {

// Moves the calling process into a new network namespace with its loopback up: as root with a
// plain network namespace, otherwise inside a new user namespace where that is allowed. Must be
// called before the process starts any thread. Returns an empty text on success, or why not.
std::string EnterPrivateNetwork();

// In a test program linked with lwtestkit_private_network_main (which enters the namespace
// before the tests start): empty when the tests run in a private network, else why they do
// not. Such tests skip with that reason:
//   if (!lwtest::PrivateNetworkFailure().empty()) GTEST_SKIP() << lwtest::PrivateNetworkFailure();
const std::string& PrivateNetworkFailure();

}  // namespace lwtest
