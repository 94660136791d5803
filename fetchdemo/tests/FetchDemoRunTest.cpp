// fetchdemo run whole: piped (the program with pipes) and on the headless console (MAIN itself).
#include "FetchDemoPages.h"
#include "FetchSettings.h"
#include "lwConsoleTesting.h"
#include "lwProgramRun.h"
#include "lwTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

// Declared here because FetchDemo.h does not declare it; the headless tests call it in this
// process.
void MAIN(const lwArgs& args);

namespace {

using lwtest::RunProgram;
using namespace fetchdemo_test;

std::string Fetchdemo() { return lwtest::BuiltProgram("fetchdemo/fetchdemo"); }

// Environment for the child process, so that its client accepts the sandbox's certificate.
std::vector<std::pair<std::string, std::string>> TrustSandbox() { return {{"SSL_CERT_FILE", lwtest::CaFile()}}; }

// Ends the last row with a line break too, so a body can be appended directly to give the whole
// expected output.
std::string Joined(const std::vector<std::string>& rows) {
  return std::accumulate(rows.begin(), rows.end(), std::string(),
                         [](std::string text, const std::string& row) { return text + row + "\n"; });
}

// One fetch and what fetchdemo must show for it.
struct Page {
  std::string name;
  std::string address;
  // Points at the row lists of FetchDemoPages.h, which live as long as the program, so a Page may
  // be copied freely.
  const std::vector<std::string>* rows;
  std::string body;
};

class FetchDemoRun : public ::testing::Test {
 protected:
  // MAIN on the headless console trusts the sandbox CA as the piped program does.
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1); }
  // Each test gets a site of its own; a failed assertion here keeps the test body from running
  // with a null site_.
  void SetUp() override {
    site_ = lwtest::SandboxSite::Start();
    ASSERT_NE(site_, nullptr);
  }
  // Call it after SetUp, since it asks site_ for addresses. Both site entries expect the same
  // rows: HTTPS must not change the summary.
  std::vector<Page> Pages() const {
    return {{"the site over HTTP", site_->HttpUrl("/cookies"), &kCookiesRows, kCookiesBody},
            {"the site over verified HTTPS", site_->HttpsUrl("/cookies"), &kCookiesRows, kCookiesBody},
            {"a canned long page", "http://127.0.0.1:" + std::to_string(longPage_.Port()) + "/long",
             &kLongPageRows, LongBody()}};
  }
  std::unique_ptr<lwtest::SandboxSite> site_;
  // Built with the fixture, so its port is known before Pages() needs it. The reply is 85 bytes of
  // head and 792 of body (9 lines of 7 bytes, 90 of 8, one of 9), hence the 877 bytes received in
  // kLongPageRows.
  lwtest::RawResponder longPage_{LongPageReply()};
};

class FetchDemoPiped : public FetchDemoRun {};

TEST_F(FetchDemoPiped, SuccessfulRunWritesSummaryThenBody) {
  for (const Page& page : Pages()) {
    SCOPED_TRACE(page.name);
    const auto run = RunProgram({Fetchdemo(), page.address}, "", TrustSandbox());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Compared whole: the body follows the last summary row directly, with nothing added after it.
    EXPECT_EQ(run.out, Joined(*page.rows) + page.body);
    EXPECT_EQ(run.err, "");
  }
}

// Nothing listens on the free port, so the connection is refused. The exit status is still 0,
// because MAIN ignores the result of METHOD1.
TEST(FetchDemoPipedFailure, RefusedPortShowsTwoRowsAndTheErrorBox) {
  const std::string port = std::to_string(lwtest::FreePort());
  const auto run = RunProgram({Fetchdemo(), "http://127.0.0.1:" + port + "/"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Standard output holds just the two rows written before the fetch failed; the box goes to
  // standard error.
  EXPECT_EQ(run.out, kHeading + "\nexecuting HTTP request...\n");
  // The code is right-aligned in ten characters, so nine blanks stand before the 4.
  EXPECT_NE(run.err.find("Error:         4\nconnection refused\nlwHTTPClient::Execute: connect to 127.0.0.1:" +
                         port),
            std::string::npos)
      << run.err;

  // Both streams on one pipe (through a shell for the redirection): the row of the request is
  // ended before the box's text starts.
  const auto both =
      RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>&1", Fetchdemo(), "http://127.0.0.1:" + port + "/"});
  ASSERT_EQ(both.exitStatus, 0) << both.err;
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(both.out.rfind(kHeading + "\nexecuting HTTP request...\nError:         4\nconnection refused\n", 0), 0u)
      << both.out;
  EXPECT_TRUE(both.out.ends_with("\n")) << both.out;
}

// No address: the defaultAddress of the fetchdemo.settings beside the program is fetched, and
// --help names it. Without that file the box says where it looked, and nothing is fetched.
TEST_F(FetchDemoPiped, NoAddressFetchesTheDefaultAddressOfItsSettings) {
  const std::string address = site_->HttpUrl("/cookies");
  const lwtest::ProgramCopy program("fetchdemo/fetchdemo", "fetchdemo.settings",
                                    "# the test's site\ndefaultAddress = " + address + "\n");
  ASSERT_FALSE(program.Path().empty());
  const auto run = RunProgram({program.Path()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The same output as with the address given as an argument, so the setting takes the same path
  // through MAIN.
  EXPECT_EQ(run.out, Joined(kCookiesRows) + kCookiesBody);
  const auto help = RunProgram({program.Path(), "--help"});
  EXPECT_NE(help.out.find("default: " + address + "\n"), std::string::npos) << help.out;
}

TEST(FetchDemoPipedFailure, NoAddressWithoutItsSettingsSaysWhereItLooked) {
  const lwtest::ProgramCopy program("fetchdemo/fetchdemo", "", "");
  ASSERT_FALSE(program.Path().empty());
  // Going up twice leaves the folder above the program's own: for /x/bin/fetchdemo the file named
  // is /x/etc/loomwire/fetchdemo.settings.
  const std::string expected = std::filesystem::path(program.Path()).parent_path().parent_path().string() +
                               "/etc/loomwire/fetchdemo.settings: cannot be read";
  const auto run = RunProgram({program.Path()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // MAIN returns before the heading is written, so not even the first row appears.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Unable to read the default address (defaultAddress):\n" + expected + "\n");
}

// --help and -h: the usage, and nothing fetched (not even the default address).
TEST(FetchDemoPipedUsage, HelpShowsTheUsageAndFetchesNothing) {
  for (const std::string help : {"--help", "-h"}) {
    const auto run = RunProgram({Fetchdemo(), help});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // LineOut starts a new line before its text, which is why the usage begins with a line break
    // while a fetch, opened by DISPHEADING, does not.
    EXPECT_TRUE(run.out.starts_with("\nUSAGE: fetchdemo [address]\n")) << help << "\n" << run.out;
    // The row "executing HTTP request..." would show that a fetch had begun.
    EXPECT_EQ(run.out.find("executing"), std::string::npos) << run.out;
  }
}

}  // namespace

namespace {

class FetchDemoHeadless : public FetchDemoRun {};

TEST_F(FetchDemoHeadless, RowsColoursTitleAndViewerOfASuccessfulRun) {
  for (const Page& page : Pages()) {
    SCOPED_TRACE(page.name);
    // Set up anew for each page, as the checks below expect exactly one viewer call and rows
    // counted from 0.
    lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
    MAIN(lwArgs({page.address}));
    for (int row = 0; row < static_cast<int>(page.rows->size()); ++row) {
      EXPECT_EQ(console.RowText(row), (*page.rows)[row]) << "row " << row;
    }
    EXPECT_EQ(console.ColorAt(0, 0), "r+/n");
    // The heading's bright red must not spill over: DISPHEADING sets the earlier colour back
    // before the next row.
    EXPECT_EQ(console.ColorAt(1, 0), "w/n");
    ASSERT_EQ(console.ViewerCalls().size(), 1u);
    const auto& viewer = console.ViewerCalls().front();
    EXPECT_EQ(viewer.text, page.body);
    // The nine summary rows fill rows 0 to 8, so the viewer starts at 9 and reaches the last row
    // and column of the 25 by 80 window, 24 and 79.
    EXPECT_EQ(viewer.top, 9);
    EXPECT_EQ(viewer.left, 0);
    EXPECT_EQ(viewer.bottom, 24);
    EXPECT_EQ(viewer.right, 79);
    EXPECT_EQ(viewer.color, "w/b");
    EXPECT_TRUE(console.Boxes().empty());
  }
}

TEST_F(FetchDemoHeadless, TitleIsTheNormalisedAddress) {
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  const std::string bare = site_->HttpUrl("/cookies").substr(7);  // without "http://"
  // The blanks must be trimmed before the prefix is put in front, or they would end up inside the
  // address. MAIN reads just the first argument.
  MAIN(lwArgs({"  " + bare + "  ", "ignored second argument"}));
  ASSERT_FALSE(console.Titles().empty());
  EXPECT_EQ(console.Titles().back(), "http://" + bare);
  // The byte count of the cookies page shows that the completed address was really fetched, not
  // merely put in the title.
  EXPECT_EQ(console.RowText(2), kCookiesRows[2]);
}

TEST(FetchDemoErrorBox, RefusedPortAndUnknownHostShowTheClientsErrorTriple) {
  // The unknown host must fail here, not at a DNS server elsewhere.
  if (!lwtest::PrivateNamesFailure().empty()) GTEST_SKIP() << lwtest::PrivateNamesFailure();
  const std::string port = std::to_string(lwtest::FreePort());
  struct Case {
    std::string address;
    std::string code, messageStart, source;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/", "Error:         4", "connection refused",
       "lwHTTPClient::Execute: connect to 127.0.0.1:" + port},
      // The resolver's own words follow the colon; they differ between systems.
      {"http://no-such-host.invalid/", "Error:         3", "name resolution failed: ",
       "lwHTTPClient::Execute: resolve no-such-host.invalid"},
      {"http://", "Error:         1", "invalid address: the address has no host",
       "lwHTTPClient::Execute: parse the address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
    MAIN(lwArgs({c.address}));
    ASSERT_EQ(console.Boxes().size(), 1u);
    const std::string box = console.Boxes().front();
    const std::size_t first = box.find('\n');
    // If there is no first line break, first + 1 wraps round to 0 and this search fails as well,
    // so the one assertion below covers both.
    const std::size_t second = box.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << box;
    EXPECT_EQ(box.substr(0, first), c.code);
    EXPECT_EQ(box.substr(first + 1, second - first - 1).rfind(c.messageStart, 0), 0u) << box;
    // The source is the rest of the text, so the box has three lines and no line break at its end.
    EXPECT_EQ(box.substr(second + 1), c.source);
    EXPECT_TRUE(console.ViewerCalls().empty());
    EXPECT_EQ(console.RowText(2), "") << "only two rows written";
  }
}

TEST(FetchDemoErrorBox, StalledPeerEndsWithTheReadTimeOut) {
  lwtest::RawResponder peer("", lwtest::RawResponder::Mode::Stall);
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  const auto builtIn = gReadTimeout;
  // Works because MAIN runs in this process and shares the variable; a piped program would keep
  // its own default.
  gReadTimeout = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  MAIN(lwArgs({"http://127.0.0.1:" + std::to_string(peer.Port()) + "/"}));
  const auto waited = std::chrono::steady_clock::now() - started;
  // Put back before the first check, so that a failing assertion cannot leave the short time-out
  // to later tests.
  gReadTimeout = builtIn;
  EXPECT_EQ(builtIn, lwHTTPClient::kDefaultReadTimeout);
  EXPECT_GE(waited, std::chrono::seconds(1)) << "the wait ended before the time-out";
  ASSERT_EQ(console.Boxes().size(), 1u);
  const std::string box = console.Boxes().front();
  // Six characters of "Error:", ten for the right-aligned code and the line break make 17.
  EXPECT_EQ(box.substr(0, 17), "Error:        10\n");
  EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 2);
}

}  // namespace

namespace {

// Over HTTP/2 the summary reads the start line as curl shows it.
TEST(FetchDemoHttp2, FetchesFromNginxAndH2oOverHttp2) {
  const auto nginx = lwtest::NginxServer::Start();
  const auto h2o = lwtest::H2oServer::Start();
  ASSERT_NE(nginx, nullptr);
  ASSERT_NE(h2o, nullptr);
  // Two independent servers must give the same summary rows, so the check does not hang on one
  // server's habits.
  for (const std::string& address : {nginx->Http2Url("/index.html"), h2o->Url("/index.html")}) {
    SCOPED_TRACE(address);
    const auto run = RunProgram({Fetchdemo(), address}, "", TrustSandbox());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The line breaks on both sides pin the whole row: HTTP/2 has no reason phrase, so nothing may
    // follow the 200.
    EXPECT_NE(run.out.find("\nstart line    : HTTP/2 200\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("content type  : text/html\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Loomwire test page"), std::string::npos) << run.out;
  }
}

}  // namespace
