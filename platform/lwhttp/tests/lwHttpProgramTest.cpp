// lwhttp run as a user runs it, against nginx and apache2: what it writes, where, and its exit
// status, beside what curl does with the same options.
#include <gtest/gtest.h>

#include <filesystem>

#include "lwApacheServer.h"
#include "lwKnownBytes.h"
#include "lwNginxServer.h"
#include "lwProgramRun.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"
#include "lwTmuxSession.h"

namespace {

class lwHttpProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = lwtest::NginxServer::Start();
    apache_ = lwtest::ApacheServer::Start();
  }
  static void TearDownTestSuite() {
    nginx_.reset();
    apache_.reset();
  }
  void SetUp() override { ASSERT_NE(nginx_, nullptr); }

  static lwtest::ProgramResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), lwtest::BuiltProgram("platform/lwhttp/lwhttp"));
    return lwtest::RunProgram(arguments, "", {}, std::chrono::seconds(30));
  }

  lwtest::TempDir dir_{"lwhttp-"};
  static inline std::unique_ptr<lwtest::NginxServer> nginx_;
  static inline std::unique_ptr<lwtest::ApacheServer> apache_;
};

TEST_F(lwHttpProgram, DownloadsUploadsAndResumesLikeCurl) {
  const std::string out = dir_.File("big.bin");
  for (const std::string& base : {nginx_->HttpUrl(""), nginx_->Http2Url("")}) {
    SCOPED_TRACE(base);
    std::filesystem::remove(out);
    auto run = Run({"-s", "--cacert", lwtest::CaFile(), "-o", out, base + "/big.bin"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(lwtest::KnownBytesMismatch(lwtest::ReadFile(out), lwtest::NginxServer::kBigFileSize), "");
    // Cut it, and go on from where it ends.
    std::filesystem::resize_file(out, 12345);
    run = Run({"-s", "--cacert", lwtest::CaFile(), "-C", "-", "-o", out, base + "/big.bin"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(lwtest::KnownBytesMismatch(lwtest::ReadFile(out), lwtest::NginxServer::kBigFileSize), "");
  }
  // -T PUT a file, -d POST, -i the head, -I HEAD.
  ASSERT_TRUE(lwtest::WriteFile(dir_.File("up.txt"), "uploaded by lwhttp\n"));
  auto run = Run({"-sS", "-T", dir_.File("up.txt"), nginx_->HttpUrl("/dav/")});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(lwtest::ReadFile(nginx_->RootDir() + "/dav/up.txt"), "uploaded by lwhttp\n");
  run = Run({"-s", "-d", "a=1", "-d", "b=2", "-H", "X-Test: cli", nginx_->HttpUrl("/echo")});
  EXPECT_EQ(run.out, "method=POST authorization= cookie= type=application/x-www-form-urlencoded length=7 x=cli\na=1&b=2");
  run = Run({"-sI", nginx_->HttpUrl("/index.html")});
  EXPECT_EQ(run.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Content-Length: "), std::string::npos);
  run = Run({"-s", "--oauth2-bearer", "t0k", "-i", nginx_->HttpUrl("/echo")});
  EXPECT_NE(run.out.find("\r\n\r\nmethod=GET authorization=Bearer t0k "), std::string::npos) << run.out;
}

TEST_F(lwHttpProgram, FailuresEndWithCurlsStatusAndOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"-sSf", nginx_->HttpUrl("/notfound")}, 22, "status 404"},
      {{"-sS", "http://127.0.0.1:1/"}, 7, "connection refused"},
      {{"-sS", "ftp://127.0.0.1/"}, 1, "unsupported scheme"},
      {{"-sS", "-o", dir_.File("no/dir/f"), nginx_->HttpUrl("/index.html")}, 23, "No such file"},
      {{"-sS", "-H", "Content-Length: 3", nginx_->HttpUrl("/")}, 2, "Content-Length"},
      {{"-sS", nginx_->HttpsUrl("/")}, 35, "certificate"},
      {{"--bogus"}, 2, "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const auto run = Run(c.arguments);
    EXPECT_EQ(run.exitStatus, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // -s alone: nothing on stderr, the status still says it.
  const auto quiet = Run({"-sf", nginx_->HttpUrl("/notfound")});
  EXPECT_EQ(quiet.exitStatus, 22);
  EXPECT_EQ(quiet.err, "");
  const auto help = Run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* option : {"-X", "-H", "--data-binary", "-F", "-T", "-C", "--digest", "--oauth2-bearer", "-b", "-c",
                             "--cert", "--key", "--cacert", "--http2", "--max-time", "--connect-timeout"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST_F(lwHttpProgram, DigestAndCookieFilesWorkAsWithCurl) {
  ASSERT_NE(apache_, nullptr);
  const std::string user = std::string(lwtest::ApacheServer::kUser) + ":" + lwtest::ApacheServer::kPassword;
  auto run = Run({"-sS", "--digest", "-u", user, apache_->Url("/digest/secret.txt")});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "digest secret\n");
  run = Run({"-sSf", "--digest", "-u", std::string(lwtest::ApacheServer::kUser) + ":wrong", apache_->Url("/digest/secret.txt")});
  EXPECT_EQ(run.exitStatus, 22) << run.err;

  // lwhttp -c writes a jar curl reads; curl -c writes one lwhttp reads.
  const std::string ours = dir_.File("ours.txt"), theirs = dir_.File("theirs.txt");
  run = Run({"-s", "-c", ours, nginx_->HttpUrl("/cookies")});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const auto curl = lwtest::RunProgram({"/usr/bin/curl", "-s", "-b", ours, "-c", theirs, nginx_->HttpUrl("/echo")});
  EXPECT_NE(curl.out.find("a=1"), std::string::npos) << curl.out;
  run = Run({"-s", "-b", theirs, nginx_->HttpUrl("/echo")});
  EXPECT_NE(run.out.find("b=2"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("a=1"), std::string::npos) << run.out;
}

// On a terminal, a download to a file draws its progress bar on standard error; piped, none.
TEST_F(lwHttpProgram, AProgressBarOnATerminalOnly) {
  if (!lwtest::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  // Through a shell that stays a moment after lwhttp ends: tmux may mark a pane dead before
  // it has read the last output of a program that ends at once. The paths are the test's own.
  const std::string command = "'" + lwtest::BuiltProgram("platform/lwhttp/lwhttp") + "' -o '" +
                              dir_.File("bar.bin") + "' '" + nginx_->HttpUrl("/big.bin") +
                              "'; echo \"exit $?\"; sleep 2";
  lwtest::TmuxSession terminal({"/bin/sh", "-c", command}, 100, 10);
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitForText("exit 0", std::chrono::seconds(30))) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitForText("] 100% 8.0 MiB / 8.0 MiB")) << terminal.Screen();
  const auto piped = Run({"-o", dir_.File("piped.bin"), nginx_->HttpUrl("/big.bin")});
  EXPECT_EQ(piped.exitStatus, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
