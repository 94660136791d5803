// Implicit FTPS: "ftps://host:990" starts TLS before the greeting. Port 990 needs a network
// namespace of the test's own (lwtestkit_private_network_main enters it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lwFTPClient.h"
#include "lwFTPServers.h"
#include "lwFTPTestSupport.h"
#include "lwPrivateNetwork.h"

namespace {

// Uploads a small file over implicit FTPS to a sandbox server and checks that TLS was up before
// the greeting arrived. Control runs through Connect, Login, PutFile and Destroy, while the
// progress log, attached before Connect, records the codes in order for the checks at the end.
TEST(FTPImplicitTls, Port990HandshakesBeforeTheGreeting) {
  if (!lwtest::PrivateNetworkFailure().empty()) GTEST_SKIP() << lwtest::PrivateNetworkFailure();
  setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
  lwtest::FTPServer server = lwtest::StartSandboxFTP({"--port", "990", "--implicit-tls"});
  ASSERT_NE(server.process, nullptr);
  lwftptest::WorkingDir dir;
  // The relative name lands in the temporary directory because WorkingDir has already made it the
  // current one.
  lwftptest::WriteWhole("small.txt", "implicit");

  lwFTPClient ftp;
  lwftptest::ProgressLog progress;
  progress.Attach(ftp);
  ftp.PassiveMode = true;
  ftp.SecureDataChannel = true;
  ASSERT_TRUE(ftp.Connect("ftps://127.0.0.1:990")) << ftp.ErrorMessage();
  ASSERT_TRUE(ftp.Login(server.user, server.password)) << ftp.ErrorMessage();
  ASSERT_TRUE(ftp.PutFile(dir.Path() + "/small.txt", "small.txt")) << ftp.ErrorMessage();
  EXPECT_EQ(lwftptest::ReadWhole(server.home + "/small.txt"), "implicit");
  EXPECT_TRUE(ftp.Destroy());

  // The handshake came first, and no AUTH TLS was sent.
  const auto reports = progress.Reports();
  // reports.size() means "not seen". Without a TLS report, tls stays at that value, which greeting
  // can never exceed, so the comparison below fails.
  size_t tls = reports.size();
  size_t greeting = reports.size();
  for (size_t i = 0; i < reports.size(); ++i) {
    if (reports[i].first == lwFTPClient::kTlsStarted && tls == reports.size()) tls = i;
    if (reports[i].first == lwFTPClient::kGreeting) greeting = i;
    EXPECT_NE(reports[i].second, "AUTH TLS");
  }
  EXPECT_LT(tls, greeting);
  EXPECT_TRUE(progress.Has(lwFTPClient::kTlsResumed, "yes"));
}

}  // namespace
