// XferDemo run whole with pipes (standard input at its end, so every key wait passes at once):
// complete runs against the sandbox server and vsftpd compared line by line, and the endings
// that stop it early.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lwFTPServers.h"
#include "lwProgramRun.h"
#include "lwTempDir.h"
#include "lwTestKit.h"

namespace {

std::string XferDemo() { return lwtest::BuiltProgram("xferdemo/XferDemo"); }

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The piped console writes a line feed, then the line, for each line output, and ends the last
// line when the program ends. The first line feed ends the console's empty first row.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out.starts_with('\n') ? out.substr(1) : out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A progress line: a status code right-aligned in ten characters, a blank, the value.
bool IsProgressLine(const std::string& line) {
  static const std::regex form(R"( {5}\d{5} .*)");
  return std::regex_match(line, form);
}

// The run's lines with progress lines taken out and each listing entry cut to its name, so
// that dates, sizes and owners do not matter.
std::vector<std::string> Normalised(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool inListing = false;
  for (const std::string& line : lines) {
    if (IsProgressLine(line)) continue;
    if (line == "dir: ") {
      inListing = true;
      out.push_back(line);
      continue;
    }
    if (inListing && !line.empty()) {
      out.push_back("entry " + line.substr(line.rfind(' ') + 1));
      continue;
    }
    inListing = false;
    out.push_back(line);
  }
  return out;
}

const std::regex kTransmitted(R"(Transmitted: +(\d+) bytes in +\d+\.\d\d seconds)");
const std::regex kReceived(R"(Received: +(\d+) bytes in +\d+\.\d\d seconds)");

struct Expected {
  std::string url;
  std::string loginDir = "/";
  std::string path;  // given on the command line, or empty
  bool testExists = false;
};

// The transcript of a complete run of the session script, normalised as above; the
// transfer lines are checked apart (their numbers vary) and stand here as "<transfer>".
std::vector<std::string> CompleteRun(const Expected& e) {
  const std::string current = e.path.empty() ? e.loginDir : "/" + e.path;
  const std::string test = (current == "/" ? "" : current) + "/TEST";
  std::vector<std::string> lines = {"Connected to  " + e.url, "current dir = " + e.loginDir};
  if (!e.path.empty()) lines.push_back("path changed, current dir = " + current);
  const auto listing = [&](std::vector<std::string> entries) {
    lines.push_back("");
    lines.push_back("Push a key to get directory listing...");
    if (entries.empty()) {
      lines.push_back("dir: <empty>");
    } else {
      lines.push_back("dir: ");
      for (const auto& entry : entries) lines.push_back("entry " + entry);
    }
    lines.push_back("");
  };
  listing(e.testExists ? std::vector<std::string>{"TEST"} : std::vector<std::string>{});
  lines.push_back("Create directory 'TEST'");
  if (e.testExists) lines.push_back("*** ERROR: Failed to create directory 'TEST'");
  lines.push_back("Change path to 'TEST'");
  lines.push_back("path changed, current dir = " + test);
  listing({});
  lines.push_back("Upload file: " + XferDemo());
  lines.push_back("<transfer>");
  listing({"XferDemo.exe"});
  lines.push_back("Rename file XferDemo.exe -> XFERDEMO-1.EXE");
  listing({"XFERDEMO-1.EXE"});
  lines.push_back("Download file: XFERDEMO-1.EXE");
  lines.push_back("<transfer>");
  lines.push_back("");
  lines.push_back("Delete file XFERDEMO-1.EXE");
  listing({});
  lines.push_back("Change to parent directory and delete directory 'TEST'");
  listing({});
  lines.push_back("end of test...");
  return lines;
}

// Checks both transfer lines against the program's size and puts "<transfer>" in their place.
void CheckTransfers(std::vector<std::string>& lines) {
  const auto size = std::filesystem::file_size(XferDemo());
  int transfers = 0;
  for (std::string& line : lines) {
    std::smatch match;
    const bool up = std::regex_match(line, match, kTransmitted);
    if (up || std::regex_match(line, match, kReceived)) {
      EXPECT_EQ(std::stoull(match[1]), size) << line;
      EXPECT_EQ(transfers == 0, up) << "upload first, then download";
      line = "<transfer>";
      ++transfers;
    }
  }
  EXPECT_EQ(transfers, 2);
}

// The working directory of one run, where XferDemo's download lands.
class ScratchDir : public lwtest::TempDir {
 public:
  ScratchDir() : lwtest::TempDir("lw-xferdemo-") {}
};

enum class Server { Sandbox, Vsftpd, Proftpd };

struct RunCase {
  const char* why;
  Server server;
  bool tls;
  std::string switches;  // the fifth argument
  std::string path;      // the fourth
  bool testExists;
  std::vector<std::string> sandboxArgs = {};  // extra arguments of the sandbox server
};

class XferDemoPiped : public ::testing::TestWithParam<RunCase> {};

lwtest::FTPServer StartServer(const RunCase& run) {
  switch (run.server) {
    case Server::Vsftpd:
      return lwtest::StartVsftpd(run.tls);
    case Server::Proftpd:
      return lwtest::StartProftpd();
    case Server::Sandbox:
      break;
  }
  return lwtest::StartSandboxFTP(run.sandboxArgs);
}

void PrintTo(const RunCase& run, std::ostream* os) { *os << run.why; }

// A complete run, its lines compared exactly after normalising; the downloaded copy is the
// program itself, stored in the working directory.
TEST_P(XferDemoPiped, CompleteRunTranscript) {
  const RunCase& run = GetParam();
  if (run.server == Server::Vsftpd && !lwtest::VsftpdUsable())
    GTEST_SKIP() << "vsftpd is not installed or we are not root";
  if (run.server == Server::Proftpd && !lwtest::ProftpdUsable())
    GTEST_SKIP() << "ProFTPD is not unpacked in build/proftpd (./dev does it) or we are not root";
  lwtest::FTPServer server = StartServer(run);
  ASSERT_NE(server.process, nullptr);
  const bool anonymous = run.server != Server::Sandbox;
  const std::string base = anonymous ? server.process->Value("root") : server.home;
  std::string path = run.path;
  if (!path.empty() && run.server == Server::Sandbox) std::filesystem::create_directory(base + "/" + path);
  const std::string home = path.empty() ? base : base + "/" + path;
  if (run.testExists) std::filesystem::create_directory(home + "/TEST");
  ScratchDir work;

  const std::string url = server.Url(run.tls);
  std::vector<std::string> argv = {"env", "-C", work.Path(), XferDemo(), url};
  argv.push_back(anonymous ? "anonymous" : server.user);
  argv.push_back(anonymous ? "" : server.password);
  argv.push_back(path);
  if (!run.switches.empty()) argv.push_back(run.switches);
  const auto result = lwtest::RunProgram(argv, "", {{"SSL_CERT_FILE", lwtest::CaFile()}});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");

  std::vector<std::string> lines = Lines(result.out);
  const bool show = run.switches.find("/show") != std::string::npos ||
                    run.switches.find("/SHOW") != std::string::npos;
  int progressLines = 0;
  for (const auto& line : lines) progressLines += IsProgressLine(line) ? 1 : 0;
  EXPECT_EQ(progressLines > 0, show) << result.out;
  std::vector<std::string> normal = Normalised(lines);
  CheckTransfers(normal);
  Expected expected;
  expected.url = url;
  expected.path = path;
  expected.testExists = run.testExists;
  EXPECT_EQ(normal, CompleteRun(expected)) << result.out;
  EXPECT_EQ(ReadWhole(work.Path() + "/XFERDEMO-1.EXE"), ReadWhole(XferDemo()));
  EXPECT_FALSE(std::filesystem::exists(home + "/TEST") && !run.testExists) << "TEST removed at the end";
}

const RunCase kRuns[] = {
    {"sandbox_plain_active", Server::Sandbox, false, "", "", false},
    {"sandbox_plain_passive_show", Server::Sandbox, false, "/passive/show", "", false},
    {"sandbox_ftps_securedata_path", Server::Sandbox, true, "/SecureData", "incoming", false},
    {"sandbox_ftps_passive_securedata_show", Server::Sandbox, true, "/passive/securedata/show", "", false},
    {"sandbox_test_already_there", Server::Sandbox, false, "/passive", "", true},
    {"vsftpd_ftps_securedata_active", Server::Vsftpd, true, "/securedata", "pub", false},
    {"vsftpd_ftps_passive_securedata_show", Server::Vsftpd, true, "/passive/securedata /show", "pub", false},
    {"vsftpd_plain_passive", Server::Vsftpd, false, "/passive", "pub", false},
    // A server that reads the transfer command only once the data connection's TLS is up.
    {"sandbox_data_tls_first_passive_securedata", Server::Sandbox, true, "/passive/securedata", "", false,
     {"--data-tls-first"}},
    // TLS 1.2 only, and every data connection must resume the control connection's session.
    {"proftpd_tls12_securedata_active", Server::Proftpd, true, "/securedata", "", false},
    {"proftpd_tls12_passive_securedata_show", Server::Proftpd, true, "/passive/securedata/show", "", false},
};

INSTANTIATE_TEST_SUITE_P(Runs, XferDemoPiped, ::testing::ValuesIn(kRuns),
                         [](const auto& test) { return std::string(test.param.why); });

// A listed name with a CR in it: shown with U+FFFD in its place, so the line cannot be written
// over.
TEST(XferDemoPipedListing, ACarriageReturnInANameIsReplaced) {
  lwtest::FTPServer server = lwtest::StartSandboxFTP();
  ASSERT_NE(server.process, nullptr);
  std::ofstream(server.home + "/over\rwritten.txt") << "x";
  ScratchDir work;
  const auto result = lwtest::RunProgram({"env", "-C", work.Path(), XferDemo(), server.Url(false), server.user,
                                          server.password, "", "/passive"},
                                         "", {});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("over\xEF\xBF\xBDwritten.txt"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('\r'), std::string::npos) << result.out;
}

TEST(XferDemoPipedEnding, LoginFailureIsTheOnlyLine) {
  lwtest::FTPServer server = lwtest::StartSandboxFTP();
  ASSERT_NE(server.process, nullptr);
  ScratchDir work;
  const auto result =
      lwtest::RunProgram({"env", "-C", work.Path(), XferDemo(), server.Url(false), server.user, "wrong"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "\n*** ERROR: Login failed!\n");
}

TEST(XferDemoPipedEnding, ConnectFailureIsTheOnlyLine) {
  const std::string url = "ftp://127.0.0.1:" + std::to_string(lwtest::FreePort());
  const auto result = lwtest::RunProgram({XferDemo(), url});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "\n*** ERROR: Failed to connect to FTP server: " + url + "\n");
}

TEST(XferDemoPipedEnding, AMissingPathEndsTheRun) {
  lwtest::FTPServer server = lwtest::StartSandboxFTP();
  ASSERT_NE(server.process, nullptr);
  const std::string url = server.Url(false);
  const auto result = lwtest::RunProgram({XferDemo(), url, server.user, server.password, "nowhere"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "\nConnected to  " + url + "\ncurrent dir = /\n*** ERROR: Unable to change path to: nowhere\n");
}

TEST(XferDemoUsage, ScreenForNoArgumentsForHelpAndForAQuestionMarkAnywhereInTheFirst) {
  const std::string usage =
      "\n"
      "\nUSAGE: xferdemo URL [uid] [pwd] [path] [/passive] [/securedata] [/show]"
      "\n"
      "\n  URL         - FTP/FTPS server address or domain name"
      "\n  uid         - login userid, default is 'anonymous'"
      "\n  pwd         - login password, default is a null string"
      "\n  path        - switch to a specific directory"
      "\n  /passive    - use passive mode if connecting through a firewall"
      "\n  /securedata - use secure data channel (when using FTPS)"
      "\n  /show       - display detailed progress information"
      "\n"
      "\nEXAMPLE:"
      "\nxferdemo ftps://ftp.example.com demo secret upload /passive/securedata"
      "\n\n";  // the empty last line, ended as the program ends
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/?"}, {"ftp://x/?y", "user", "pwd"}, {"a/?", "/show"},
        {"--help"}, {"-h", "ftp://x"}}) {
    std::vector<std::string> argv = {XferDemo()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = lwtest::RunProgram(argv);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, usage) << (args.empty() ? "no arguments" : args.front());
  }
}

TEST(XferDemoUsage, AProgramFileWithCapitalsIsShownInLowerCase) {
  ScratchDir work;
  const std::string copy = work.Path() + "/XferDemoCOPY";
  std::filesystem::copy_file(XferDemo(), copy);
  // The copy finds the build tree's libraries by path, not beside itself.
  const std::string libraries = lwtest::BuiltProgram("platform/console") + ":" + lwtest::BuiltProgram("platform/net");
  const auto result = lwtest::RunProgram({copy}, "", {{"LD_LIBRARY_PATH", libraries}});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("\nUSAGE: xferdemocopy URL"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nxferdemocopy ftps://"), std::string::npos) << result.out;
}

}  // namespace
