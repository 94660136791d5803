// lwFTPClient against real servers: the sandbox's pyftpdlib (also as a server that finishes the
// data connection's TLS accept before it reads the command) and Debian's vsftpd, each started
// by the test on a free port. One table of configurations runs the same session through every
// operation; then a large round trip, a failed download, a server that stops answering, and
// certificate checking.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "lwFTPClient.h"
#include "lwFTPServers.h"
#include "lwFTPTestSupport.h"
#include "lwKnownBytes.h"
#include "lwNetError.h"
#include "lwSSLContext.h"
#include "lwTestKit.h"

namespace {

using lwftptest::ProgressLog;
using lwftptest::ReadWhole;
using lwftptest::WorkingDir;
using lwftptest::WriteWhole;

enum class Server { Sandbox, SandboxFallbacks, DataTlsFirst, DataTlsFirstFallbacks, Vsftpd };

struct Configuration {
  const char* name;
  Server server;
  bool passive;
  bool tls;
  bool protectedData;
};

void PrintTo(const Configuration& c, std::ostream* os) { *os << c.name; }

lwtest::FTPServer StartServer(const Configuration& c) {
  switch (c.server) {
    case Server::Sandbox:
      return lwtest::StartSandboxFTP();
    case Server::SandboxFallbacks:
      // No EPSV, EPRT or MLSD: PASV, PORT and LIST instead.
      return lwtest::StartSandboxFTP({"--refuse", "EPSV,EPRT,MLSD,MLST"});
    case Server::DataTlsFirst:
      return lwtest::StartSandboxFTP({"--data-tls-first"});
    case Server::DataTlsFirstFallbacks:
      return lwtest::StartSandboxFTP({"--data-tls-first", "--refuse", "EPSV,EPRT,MLSD,MLST"});
    case Server::Vsftpd:
      return lwtest::StartVsftpd(c.tls, c.protectedData);
  }
  return {};
}

bool HasEntryNamed(const std::vector<std::string>& listing, const std::string& name) {
  return std::any_of(listing.begin(), listing.end(), [&](const std::string& entry) {
    return entry.size() > name.size() && entry.ends_with(" " + name);
  });
}

class FTPSession : public ::testing::TestWithParam<Configuration> {
 protected:
  void SetUp() override {
    const Configuration& c = GetParam();
    if (c.server == Server::Vsftpd && !lwtest::VsftpdUsable())
      GTEST_SKIP() << "vsftpd is not installed or we are not root";
    setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
    server_ = StartServer(c);
    ASSERT_NE(server_.process, nullptr);
  }
  lwtest::FTPServer server_;
};

// Connect, log in, make and enter TEST, upload, list, rename, download, delete, leave, remove:
// what XferDemo does, with each result checked on the server's disk as well.
TEST_P(FTPSession, EveryOperationInOrder) {
  const Configuration& c = GetParam();
  WorkingDir dir;
  const std::string original = lwtest::KnownBytes(300 * 1024 + 17);
  WriteWhole("upload.bin", original);

  lwFTPClient ftp;
  ProgressLog progress;
  progress.Attach(ftp);
  ftp.PassiveMode = c.passive;
  ftp.SecureDataChannel = c.protectedData;
  // TLS 1.3 only: its tickets may serve one resumption each, so every data connection must
  // take the control connection's session anew.
  if (c.tls) ftp.SetSSLContext(lwSSLContext::New(lwSSLContext::kTls13));
  ASSERT_TRUE(ftp.RecvTimeout(10000));
  ASSERT_TRUE(ftp.SendTimeout(10000));
  ASSERT_TRUE(ftp.Connect(server_.Url(c.tls))) << ftp.ErrorMessage();
  const bool anonymous = server_.user.empty();
  ASSERT_TRUE(anonymous ? ftp.Login() : ftp.Login(server_.user, server_.password)) << ftp.ErrorMessage();
  ASSERT_EQ(ftp.GetCurrentDirectory(), "/");
  if (!server_.loginDir.empty()) {
    ASSERT_TRUE(ftp.SetCurrentDirectory(server_.loginDir)) << ftp.ErrorMessage();
  }
  const std::string base = server_.loginDir.empty() ? "/" : "/" + server_.loginDir + "/";

  auto listing = ftp.Directory();
  ASSERT_TRUE(listing.has_value()) << ftp.ErrorMessage();
  EXPECT_TRUE(listing->empty());

  ASSERT_TRUE(ftp.CreateDirectory("TEST")) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.CreateDirectory("TEST")) << "a second MKD is refused";
  EXPECT_GE(ftp.ErrorCode(), 500);
  EXPECT_NE(ftp.ErrorMessage(), "");
  ASSERT_TRUE(ftp.SetCurrentDirectory("TEST")) << ftp.ErrorMessage();
  EXPECT_EQ(ftp.GetCurrentDirectory(), base + "TEST");

  const auto putStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(ftp.PutFile(dir.Path() + "/upload.bin", "XferDemo.exe")) << ftp.ErrorMessage();
  const double putSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - putStart).count();
  EXPECT_EQ(ftp.BytesTransferred(), original.size());
  // Seconds (not milliseconds) of this transfer: more than none, and no more than the call took.
  EXPECT_GT(ftp.ElapsedTime(), 0.0);
  EXPECT_LE(ftp.ElapsedTime(), putSeconds);
  EXPECT_EQ(ReadWhole(server_.home + "/TEST/XferDemo.exe"), original);
  EXPECT_FALSE(ftp.PutFile(dir.Path() + "/missing.bin", "missing.bin"));
  EXPECT_EQ(ftp.BytesTransferred(), 0u) << "a failed transfer shows nothing of the one before";
  EXPECT_EQ(ftp.ElapsedTime(), 0.0);

  listing = ftp.Directory();
  ASSERT_TRUE(listing.has_value()) << ftp.ErrorMessage();
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_TRUE(HasEntryNamed(*listing, "XferDemo.exe")) << listing->front();
  EXPECT_NE(listing->front().find(std::to_string(original.size())), std::string::npos);

  ASSERT_TRUE(ftp.RenameFile("XferDemo.exe", "XFERDEMO-1.EXE")) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.RenameFile("XferDemo.exe", "other")) << "the old name is gone";
  listing = ftp.Directory();
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(HasEntryNamed(*listing, "XFERDEMO-1.EXE"));

  ASSERT_TRUE(ftp.GetFile("XFERDEMO-1.EXE")) << ftp.ErrorMessage();
  EXPECT_EQ(ftp.BytesTransferred(), original.size());
  EXPECT_EQ(ReadWhole("XFERDEMO-1.EXE"), original);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"XFERDEMO-1.EXE", "upload.bin"})) << "no temporary file";

  ASSERT_TRUE(ftp.DeleteFile("XFERDEMO-1.EXE")) << ftp.ErrorMessage();
  listing = ftp.Directory();
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(listing->empty());
  ASSERT_TRUE(ftp.SetCurrentDirectory()) << ftp.ErrorMessage();
  EXPECT_EQ(ftp.GetCurrentDirectory(), base == "/" ? "/" : base.substr(0, base.size() - 1));
  ASSERT_TRUE(ftp.DeleteDirectory("TEST")) << ftp.ErrorMessage();
  EXPECT_FALSE(std::filesystem::exists(server_.home + "/TEST"));
  EXPECT_TRUE(ftp.Destroy()) << ftp.ErrorMessage();

  EXPECT_FALSE(progress.CameOffThread()) << "every report on the calling thread";
  EXPECT_TRUE(progress.Has(lwFTPClient::kCommandSent, "CWD TEST"));
  EXPECT_TRUE(progress.Has(lwFTPClient::kTransferDone, std::to_string(original.size())));
  EXPECT_TRUE(progress.Has(c.passive ? lwFTPClient::kPassiveAddress : lwFTPClient::kWaitingForServer));
  if (!anonymous) {
    EXPECT_TRUE(progress.Has(lwFTPClient::kCommandSent, "PASS ***"));
    for (const auto& [code, value] : progress.Reports()) {
      EXPECT_EQ(value.find(server_.password), std::string::npos) << code << " shows the password";
    }
  }
  // Each protected data connection resumed the control connection's TLS session.
  EXPECT_EQ(progress.Has(lwFTPClient::kTlsResumed, "yes"), c.protectedData);
  EXPECT_FALSE(progress.Has(lwFTPClient::kTlsResumed, "no"));
  EXPECT_EQ(progress.Has(lwFTPClient::kTlsDone), c.tls);
  for (const auto& [code, value] : progress.Reports()) {
    if (code == lwFTPClient::kTlsDone) {
      EXPECT_EQ(value.rfind("TLSv1.3 ", 0), 0u) << value;
    }
  }
}

const Configuration kConfigurations[] = {
    {"sandbox_passive_plain", Server::Sandbox, true, false, false},
    {"sandbox_active_plain", Server::Sandbox, false, false, false},
    {"sandbox_passive_ftps_clear_data", Server::Sandbox, true, true, false},
    {"sandbox_active_ftps_clear_data", Server::Sandbox, false, true, false},
    {"sandbox_passive_ftps_protected", Server::Sandbox, true, true, true},
    {"sandbox_active_ftps_protected", Server::Sandbox, false, true, true},
    {"sandbox_pasv_list_fallbacks", Server::SandboxFallbacks, true, true, true},
    {"sandbox_port_list_fallbacks", Server::SandboxFallbacks, false, false, false},
    {"tlsfirst_passive_plain", Server::DataTlsFirst, true, false, false},
    {"tlsfirst_active_plain", Server::DataTlsFirst, false, false, false},
    {"tlsfirst_passive_ftps_clear_data", Server::DataTlsFirst, true, true, false},
    {"tlsfirst_active_ftps_clear_data", Server::DataTlsFirst, false, true, false},
    {"tlsfirst_passive_ftps_protected", Server::DataTlsFirst, true, true, true},
    {"tlsfirst_active_ftps_protected", Server::DataTlsFirst, false, true, true},
    {"tlsfirst_pasv_list_fallbacks", Server::DataTlsFirstFallbacks, true, true, true},
    {"tlsfirst_port_list_fallbacks", Server::DataTlsFirstFallbacks, false, false, false},
    {"vsftpd_passive_plain", Server::Vsftpd, true, false, false},
    {"vsftpd_active_plain", Server::Vsftpd, false, false, false},
    {"vsftpd_passive_ftps_clear_data", Server::Vsftpd, true, true, false},
    {"vsftpd_active_ftps_clear_data", Server::Vsftpd, false, true, false},
    {"vsftpd_passive_ftps_protected", Server::Vsftpd, true, true, true},
    {"vsftpd_active_ftps_protected", Server::Vsftpd, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Configurations, FTPSession, ::testing::ValuesIn(kConfigurations),
                         [](const auto& test) { return std::string(test.param.name); });

// vsftpd refuses a protected data connection that does not resume the control connection's
// TLS session. Over TLS 1.2 the one session serves every data connection, so a data connection
// closed without its TLS close notice (a listing, a download) spoils it for the next: each row
// runs listing, download, listing, upload in one session.
TEST(FTPSessionReuse, EveryProtectedDataConnectionResumesOverTls12And13) {
  if (!lwtest::VsftpdUsable()) GTEST_SKIP() << "vsftpd is not installed or we are not root";
  setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
  const lwtest::FTPServer server = lwtest::StartVsftpd(true, true);
  ASSERT_NE(server.process, nullptr);
  const std::string remote = lwtest::KnownBytes(200 * 1024 + 3);
  WriteWhole(server.home + "/remote.bin", remote);
  const struct {
    int version;
    const char* shown;
    bool passive;
  } cases[] = {
      {lwSSLContext::kTlsVersion12, "TLSv1.2 ", true},
      {lwSSLContext::kTlsVersion12, "TLSv1.2 ", false},
      {lwSSLContext::kTlsVersion13, "TLSv1.3 ", true},
      {lwSSLContext::kTlsVersion13, "TLSv1.3 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + (c.passive ? "passive" : "active"));
    WorkingDir dir;
    WriteWhole("upload.bin", remote);
    const auto context = lwSSLContext::New(lwSSLContext::kTlsClient);
    ASSERT_TRUE(context->SetMinVersion(c.version) && context->SetMaxVersion(c.version));
    lwFTPClient ftp;
    ProgressLog progress;
    progress.Attach(ftp);
    ftp.PassiveMode = c.passive;
    ftp.SecureDataChannel = true;
    ftp.SetSSLContext(context);
    ASSERT_TRUE(ftp.RecvTimeout(10000));
    ASSERT_TRUE(ftp.Connect(server.Url(true)) && ftp.Login()) << ftp.ErrorMessage();
    ASSERT_TRUE(ftp.SetCurrentDirectory(server.loginDir)) << ftp.ErrorMessage();
    EXPECT_TRUE(ftp.Directory().has_value()) << ftp.ErrorMessage();
    EXPECT_TRUE(ftp.GetFile("remote.bin")) << ftp.ErrorMessage();
    EXPECT_TRUE(ReadWhole("remote.bin") == remote) << "the download differs";
    EXPECT_TRUE(ftp.Directory().has_value()) << ftp.ErrorMessage();
    const std::string uploaded = "up-" + std::to_string(c.version) + (c.passive ? "p" : "a");
    EXPECT_TRUE(ftp.PutFile(dir.Path() + "/upload.bin", uploaded)) << ftp.ErrorMessage();
    EXPECT_TRUE(ReadWhole(server.home + "/" + uploaded) == remote) << "the upload differs";
    EXPECT_TRUE(ftp.Destroy()) << ftp.ErrorMessage();
    int resumed = 0;
    for (const auto& [code, value] : progress.Reports()) {
      if (code == lwFTPClient::kTlsResumed) {
        EXPECT_EQ(value, "yes");
        ++resumed;
      }
      if (code == lwFTPClient::kTlsDone) {
        EXPECT_EQ(value.rfind(c.shown, 0), 0u) << value;
      }
    }
    EXPECT_EQ(resumed, 4);
  }
}

class FTPSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
    server_ = lwtest::StartSandboxFTP();
    ASSERT_NE(server_.process, nullptr);
  }
  bool LogIn(lwFTPClient& ftp, bool tls) {
    return ftp.Connect(server_.Url(tls)) && ftp.Login(server_.user, server_.password);
  }
  lwtest::FTPServer server_;
};

// Several transfer buffers long, over a protected channel, both ways; compared byte for byte.
TEST_F(FTPSandbox, LargeFileRoundTripIsExact) {
  WorkingDir dir;
  const std::string original = lwtest::KnownBytes(3 * 1024 * 1024 + 4099);
  WriteWhole("big.bin", original);
  lwFTPClient ftp;
  ftp.PassiveMode = true;
  ftp.SecureDataChannel = true;
  ASSERT_TRUE(LogIn(ftp, true)) << ftp.ErrorMessage();
  ASSERT_TRUE(ftp.PutFile(dir.Path() + "/big.bin", "copy.bin")) << ftp.ErrorMessage();
  std::filesystem::remove("big.bin");
  ASSERT_TRUE(ftp.GetFile("copy.bin")) << ftp.ErrorMessage();
  EXPECT_EQ(ftp.BytesTransferred(), original.size());
  EXPECT_EQ(lwtest::KnownBytesMismatch(ReadWhole("copy.bin")), "");
  EXPECT_EQ(ReadWhole("copy.bin").size(), original.size());
}

TEST_F(FTPSandbox, FailedDownloadLeavesTheLocalFileAndNoTemporaryOne) {
  WorkingDir dir;
  WriteWhole("report.txt", "local copy");
  lwFTPClient ftp;
  ftp.PassiveMode = true;
  ASSERT_TRUE(LogIn(ftp, false)) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.GetFile("report.txt")) << "no such remote file";
  EXPECT_EQ(ftp.ErrorCode(), 550);
  EXPECT_EQ(ftp.ErrorMessage().substr(0, 4), "550 ");
  EXPECT_NE(ftp.ErrorSource().find("RETR report.txt"), std::string::npos) << ftp.ErrorSource();
  EXPECT_EQ(ReadWhole("report.txt"), "local copy");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"report.txt"});
  // The session goes on after the refusal.
  EXPECT_EQ(ftp.GetCurrentDirectory(), "/");
}

TEST_F(FTPSandbox, NamesThatLeaveTheLocalDirectoryAreRefusedBeforeAnyTransfer) {
  WorkingDir dir;
  lwFTPClient ftp;
  ProgressLog progress;
  ASSERT_TRUE(LogIn(ftp, false)) << ftp.ErrorMessage();
  progress.Attach(ftp);
  for (const char* name : {"../escape", "a/b", "a\\b", ".", "..", "", "/etc/passwd"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ftp.GetFile(name));
    EXPECT_EQ(ftp.ErrorCode(), static_cast<int>(lwNetError::InvalidArgument));
  }
  EXPECT_FALSE(progress.Has(lwFTPClient::kCommandSent)) << "nothing was sent";
  EXPECT_TRUE(dir.Names().empty());
}

// A replaced file keeps its permission bits, and a name too long for ".<name>.<random>.part"
// still downloads (through a shortened temporary name).
TEST_F(FTPSandbox, DownloadsKeepTheReplacedFilesModeAndTakeNamesOfAnyLength) {
  WorkingDir dir;
  lwFTPClient ftp;
  ftp.PassiveMode = true;
  ASSERT_TRUE(LogIn(ftp, false)) << ftp.ErrorMessage();
  const std::string contents = lwtest::KnownBytes(70000);
  const struct {
    std::string name;
    mode_t oldMode;  // 0: no local file before
  } cases[] = {
      {"private.bin", 0600},
      {"shared.bin", 0754},
      {std::string(250, 'n'), 0},
      {std::string(121, 'x') + [] {
         std::string accents;
         for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";  // "é" in UTF-8
         return accents;
       }() + ".bin",
       0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    WriteWhole("upload.bin", contents);
    ASSERT_TRUE(ftp.PutFile(dir.Path() + "/upload.bin", c.name)) << ftp.ErrorMessage();
    std::filesystem::remove("upload.bin");
    if (c.oldMode != 0) {
      WriteWhole(c.name, "old");
      ASSERT_EQ(::chmod(c.name.c_str(), c.oldMode), 0);
    }
    ASSERT_TRUE(ftp.GetFile(c.name)) << ftp.ErrorMessage();
    EXPECT_EQ(ReadWhole(c.name), contents);
    struct stat after {};
    ASSERT_EQ(::stat(c.name.c_str(), &after), 0);
    if (c.oldMode != 0) {
      EXPECT_EQ(after.st_mode & 07777, c.oldMode);
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{c.name}) << "no temporary file left";
    std::filesystem::remove(c.name);
  }
}

TEST_F(FTPSandbox, ALocalDiskFailureHasItsOwnErrorAndTheSessionGoesOn) {
  WorkingDir dir;
  lwFTPClient ftp;
  ASSERT_TRUE(LogIn(ftp, false)) << ftp.ErrorMessage();
  // A current directory that is gone refuses new files, to root as well.
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove(dir.Path() + "/gone");
  EXPECT_FALSE(ftp.GetFile("any.bin"));
  std::filesystem::current_path(dir.Path());
  EXPECT_EQ(ftp.ErrorCode(), static_cast<int>(lwNetError::LocalFile)) << ftp.ErrorMessage();
  EXPECT_NE(ftp.ErrorMessage().find("No such file"), std::string::npos) << ftp.ErrorMessage();
  EXPECT_EQ(ftp.GetCurrentDirectory(), "/");
}

TEST_F(FTPSandbox, UploadOfAMissingLocalFileFailsWithTheCause) {
  lwFTPClient ftp;
  ASSERT_TRUE(LogIn(ftp, false)) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.PutFile("/nonexistent/file.bin", "x.bin"));
  EXPECT_EQ(ftp.ErrorCode(), static_cast<int>(lwNetError::LocalFile));
  EXPECT_NE(ftp.ErrorMessage().find("No such file"), std::string::npos) << ftp.ErrorMessage();
}

TEST_F(FTPSandbox, AServerThatStopsAnsweringFailsWithinTheTimeOut) {
  lwFTPClient ftp;
  ASSERT_TRUE(ftp.RecvTimeout(300));
  ASSERT_TRUE(LogIn(ftp, true)) << ftp.ErrorMessage();
  server_.process->Signal(SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ftp.GetCurrentDirectory().has_value());
  const auto waited = std::chrono::steady_clock::now() - start;
  server_.process->Signal(SIGCONT);
  EXPECT_EQ(ftp.ErrorCode(), static_cast<int>(lwNetError::ReadTimeout)) << ftp.ErrorMessage();
  EXPECT_LT(waited, std::chrono::seconds(10)) << "a hang guard, not a speed check";
  // The session is closed: the late reply must not be taken for the next command's.
  EXPECT_FALSE(ftp.SetCurrentDirectory("x"));
  EXPECT_EQ(ftp.ErrorCode(), static_cast<int>(lwNetError::NotConnected));
}

TEST_F(FTPSandbox, PasvRepliesNamingAnotherAddressStillUseTheControlPeer) {
  // The server names 10.255.255.1 in its PASV replies; data must go to 127.0.0.1 regardless.
  lwtest::FTPServer masquerading = lwtest::StartSandboxFTP({"--refuse", "EPSV", "--masquerade", "10.255.255.1"});
  ASSERT_NE(masquerading.process, nullptr);
  lwFTPClient ftp;
  ProgressLog progress;
  progress.Attach(ftp);
  ftp.PassiveMode = true;
  ASSERT_TRUE(ftp.Connect(masquerading.Url(false)));
  ASSERT_TRUE(ftp.Login(masquerading.user, masquerading.password)) << ftp.ErrorMessage();
  const auto listing = ftp.Directory();
  ASSERT_TRUE(listing.has_value()) << ftp.ErrorMessage();
  for (const auto& [code, value] : progress.Reports()) {
    if (code == lwFTPClient::kPassiveAddress) {
      EXPECT_EQ(value.rfind("127.0.0.1:", 0), 0u) << value;
    }
  }
  EXPECT_TRUE(progress.Has(lwFTPClient::kCommandSent, "PASV"));
}

TEST_F(FTPSandbox, AnUntrustedCertificateFailsTheConnect) {
  unsetenv("SSL_CERT_FILE");
  lwFTPClient ftp;
  EXPECT_FALSE(ftp.Connect(server_.Url(true)));
  EXPECT_EQ(ftp.ErrorCode(), static_cast<int>(lwNetError::TlsHandshake)) << ftp.ErrorMessage();
  EXPECT_NE(ftp.ErrorMessage().find("certificate"), std::string::npos) << ftp.ErrorMessage();
}

TEST_F(FTPSandbox, AnonymousLoginWritesInItsOwnHome) {
  lwFTPClient ftp;
  ASSERT_TRUE(ftp.Connect(server_.Url(false)));
  ASSERT_TRUE(ftp.Login()) << ftp.ErrorMessage();
  ASSERT_TRUE(ftp.CreateDirectory("made-anonymously")) << ftp.ErrorMessage();
  EXPECT_TRUE(std::filesystem::is_directory(server_.process->Value("anonymous_home") + "/made-anonymously"));
}

TEST_F(FTPSandbox, WrongPasswordIsTheServersRefusal) {
  lwFTPClient ftp;
  ProgressLog progress;
  progress.Attach(ftp);
  ASSERT_TRUE(ftp.Connect(server_.Url(false)));
  EXPECT_FALSE(ftp.Login(server_.user, std::string("wrong")));
  EXPECT_EQ(ftp.ErrorCode(), 530);
  EXPECT_EQ(ftp.ErrorMessage().substr(0, 4), "530 ");
  // The refusal is reported outside the routine range.
  EXPECT_TRUE(progress.Has(lwFTPClient::kServerRefused, ftp.ErrorMessage()));
  EXPECT_FALSE(progress.Has(lwFTPClient::kLoggedIn));
}

TEST(FTPConnect, RefusedPortAndBadAddressesFailWithTheCause) {
  // The unknown host must fail here, not at a DNS server elsewhere.
  if (!lwtest::PrivateNamesFailure().empty()) GTEST_SKIP() << lwtest::PrivateNamesFailure();
  const struct {
    std::string address;
    lwNetError error;
  } cases[] = {
      {"ftp://127.0.0.1:" + std::to_string(lwtest::FreePort()), lwNetError::ConnectionRefused},
      {"127.0.0.1:" + std::to_string(lwtest::FreePort()), lwNetError::ConnectionRefused},
      {"http://127.0.0.1/", lwNetError::InvalidAddress},
      {"ftp://", lwNetError::InvalidAddress},
      {"ftp://127.0.0.1:99999", lwNetError::InvalidAddress},
      {std::string("ftp://") + lwtest::kUnresolvableHost, lwNetError::NameResolution},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    lwFTPClient ftp;
    EXPECT_FALSE(ftp.Connect(c.address));
    EXPECT_EQ(ftp.ErrorCode(), static_cast<int>(c.error)) << ftp.ErrorMessage();
    EXPECT_NE(ftp.ErrorSource().find("lwFTPClient::Connect"), std::string::npos);
    EXPECT_FALSE(ftp.Login());
    EXPECT_EQ(ftp.ErrorCode(), static_cast<int>(lwNetError::NotConnected));
  }
}

// Over IPv6 the data channel is set up with EPSV and EPRT (PASV and PORT know only IPv4).
TEST(FTPIpv6, PassiveAndActiveTransfersOverIpv6) {
  lwtest::FTPServer server = lwtest::StartSandboxFTP({"--host", "::1"});
  ASSERT_NE(server.process, nullptr);
  WorkingDir dir;
  const std::string original = lwtest::KnownBytes(200 * 1024);
  WriteWhole("six.bin", original);
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    lwFTPClient ftp;
    ProgressLog progress;
    progress.Attach(ftp);
    ftp.PassiveMode = passive;
    ASSERT_TRUE(ftp.Connect("ftp://[::1]:" + std::to_string(server.port))) << ftp.ErrorMessage();
    ASSERT_TRUE(ftp.Login(server.user, server.password)) << ftp.ErrorMessage();
    ASSERT_TRUE(ftp.PutFile(dir.Path() + "/six.bin", "six.bin")) << ftp.ErrorMessage();
    std::filesystem::remove("six.bin");
    ASSERT_TRUE(ftp.GetFile("six.bin")) << ftp.ErrorMessage();
    EXPECT_EQ(lwtest::KnownBytesMismatch(ReadWhole("six.bin")), "");
    bool sawCommand = false;
    for (const auto& [code, value] : progress.Reports()) {
      if (code != lwFTPClient::kCommandSent) continue;
      sawCommand = sawCommand || (passive ? value == "EPSV" : value.starts_with("EPRT |2|::1|"));
      EXPECT_FALSE(value.starts_with("PASV") || value.starts_with("PORT ")) << value;
    }
    EXPECT_TRUE(sawCommand);
    EXPECT_TRUE(ftp.Destroy()) << ftp.ErrorMessage();
  }
}

}  // namespace
