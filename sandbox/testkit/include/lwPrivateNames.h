// Name resolution kept on this machine: for tests that need a name that does not resolve, and
// for runs whose outcome must not depend on a resolver elsewhere.
#pragma once

#include <string>

namespace lwtest {

// The name the tests use for a host that does not exist (RFC 6761 reserves .invalid).
inline constexpr const char* kUnresolvableHost = "no-such-host.invalid";

// Moves the calling process (and every child it starts later) into a private mount namespace
// in which /etc/hosts names only localhost, /etc/nsswitch.conf looks host names up in that file
// alone and /etc/resolv.conf names no server: any other name fails at once, and no DNS query
// is sent. As root with a plain mount namespace, otherwise inside a new user namespace (the
// user keeps its own id there, and this process gives up the namespace's capabilities once the
// files are in place). Must be called before the process starts any thread. Returns an empty
// text on success, or why not.
std::string EnterPrivateNames();

// In a test program linked with lwtestkit_private_names_main or lwtestkit_private_network_main
// (which enter them before the tests start): empty when names resolve privately, else why
// not. A test that needs a name to fail skips with that reason:
//   if (!lwtest::PrivateNamesFailure().empty()) GTEST_SKIP() << lwtest::PrivateNamesFailure();
const std::string& PrivateNamesFailure();

}  // namespace lwtest
