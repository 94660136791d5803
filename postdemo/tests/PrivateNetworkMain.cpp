// Test main for the login tests: the process first moves into a private network namespace, so
// that port 80 on its loopback belongs to these tests alone.
#include "lwPrivateNetwork.h"

#include <gtest/gtest.h>

#include <string>

std::string gPrivateNetworkFailure;

int main(int argc, char** argv) {
  // Before gtest starts anything: a user namespace can only be entered single-threaded.
  gPrivateNetworkFailure = lwtest::EnterPrivateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
