// Private name resolution: localhost resolves, any other name fails at once without a DNS
// query, in this process and in the programs it starts.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "lwPrivateNames.h"
#include "lwProgramRun.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

int Lookup(const char* name) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(name, "80", &hints, &found);
  if (found != nullptr) freeaddrinfo(found);
  return result;
}

TEST(PrivateNames, LocalhostResolvesAndOtherNamesFailAtOnce) {
  if (!lwtest::PrivateNamesFailure().empty()) GTEST_SKIP() << lwtest::PrivateNamesFailure();
  EXPECT_EQ(Lookup("localhost"), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Lookup(lwtest::kUnresolvableHost), EAI_NONAME);
  EXPECT_EQ(Lookup("example.com"), EAI_NONAME) << "no name outside the hosts file resolves";
  // A resolver asked would take its time-out (a second at least) on the loopback address.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_NE(Slurp("/etc/nsswitch.conf").find("hosts: files\n"), std::string::npos);
  EXPECT_EQ(Slurp("/etc/resolv.conf").find("nameserver 127.0.0.1"), 0u);
}

TEST(PrivateNames, ProgramsStartedLaterSeeTheSameNames) {
  if (!lwtest::PrivateNamesFailure().empty()) GTEST_SKIP() << lwtest::PrivateNamesFailure();
  const auto unknown = lwtest::RunProgram({"/usr/bin/getent", "hosts", lwtest::kUnresolvableHost});
  EXPECT_EQ(unknown.exitStatus, 2) << unknown.out << unknown.err;  // getent: not found
  const auto local = lwtest::RunProgram({"/usr/bin/getent", "hosts", "localhost"});
  EXPECT_EQ(local.exitStatus, 0) << local.err;
  EXPECT_NE(local.out.find("localhost"), std::string::npos) << local.out;
}

}  // namespace
