// The main of test programs whose tests need a private network namespace (port 80 and other
// low ports on a loopback of their own): the process moves into one before GoogleTest starts,
// and the tests ask PrivateNetworkFailure() whether that worked. Its names resolve privately
// too (lwPrivateNames.h): PrivateNamesFailure().
#include <gtest/gtest.h>

#include "lwPrivateNames.h"
#include "lwPrivateNetwork.h"

namespace {
std::string gFailure = "the private network was not entered";
std::string gNamesFailure = "private name resolution was not entered";
}

namespace lwtest {
const std::string& PrivateNetworkFailure() { return gFailure; }
const std::string& PrivateNamesFailure() { return gNamesFailure; }
}  // namespace lwtest

int main(int argc, char** argv) {
  // Before anything starts a thread: a user namespace can only be entered single-threaded.
  gFailure = lwtest::EnterPrivateNetwork();
  gNamesFailure = lwtest::EnterPrivateNames();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
