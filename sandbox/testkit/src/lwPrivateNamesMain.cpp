// The main of test programs whose tests need a name that does not resolve: the process moves
// into private name resolution (lwPrivateNames.h) before GoogleTest starts, and the tests ask
// PrivateNamesFailure() whether that worked.
#include <gtest/gtest.h>

#include "lwPrivateNames.h"

namespace {
std::string gFailure = "private name resolution was not entered";
}

namespace lwtest {
const std::string& PrivateNamesFailure() { return gFailure; }
}  // namespace lwtest

int main(int argc, char** argv) {
  // Before anything starts a thread (a user namespace is entered single-threaded) or looks a
  // name up (glibc reads nsswitch.conf once).
  gFailure = lwtest::EnterPrivateNames();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
