// fetchdemo run whole: piped (the program with pipes) and on the headless console (MAIN itself).
#include "lwConsoleTesting.h"
#include "lwHTTPClient.h"
#include "lwNetError.h"
#include "lwProgramRun.h"
#include "lwTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

void MAIN(const lwArgs& args);

namespace {

using lwtest::RunProgram;

const std::string kHeading = "Method 1: using higher level lwHTTPClient class";

std::string Fetchdemo() { return lwtest::BuiltProgram("fetchdemo/fetchdemo"); }

std::vector<std::pair<std::string, std::string>> TrustSandbox() { return {{"SSL_CERT_FILE", lwtest::CaFile()}}; }

class FetchDemoPiped : public ::testing::Test {
 protected:
  // The test's own client checks the same pages, so it trusts the sandbox CA as the program does.
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1); }
  void SetUp() override {
    site_ = lwtest::SandboxSite::Start();
    ASSERT_NE(site_, nullptr);
  }
  std::unique_ptr<lwtest::SandboxSite> site_;
};

TEST_F(FetchDemoPiped, SuccessfulRunWritesSummaryThenBody) {
  for (const std::string& address : {site_->HttpUrl("/cookies"), site_->HttpsUrl("/cookies")}) {
    SCOPED_TRACE(address);
    const auto run = RunProgram({Fetchdemo(), address}, "", TrustSandbox());
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    lwHTTPClient client;
    const auto page = client.Execute(address);
    ASSERT_NE(page, nullptr) << client.ErrorMessage();
    const std::string body = page->Content.ends_with("\n") ? page->Content : page->Content + "\n";
    const std::string summary = kHeading + "\nexecuting HTTP request...\n" +
                                "received      : " + std::to_string(page->BytesReceived) + " bytes\n" +
                                "start line    : HTTP/1.1 200 OK\n" +
                                "content type  : " + page->ContentType() + "\n" +
                                "content length: " + lwValueText(page->Content.size()) + "\n" +
                                "last modified : Wed, 21 Oct 2015 07:28:00 GMT\n" +
                                "\n" +
                                "This is the response content...\n";
    EXPECT_EQ(run.out, summary + body);
    EXPECT_EQ(run.err, "");
  }
}

TEST(FetchDemoPipedFailure, RefusedPortShowsTwoRowsAndTheErrorBox) {
  const int port = lwtest::FreePort();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  const auto run = RunProgram({Fetchdemo(), address});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, kHeading + "\nexecuting HTTP request...");
  lwHTTPClient client;
  ASSERT_EQ(client.Execute(address), nullptr);
  EXPECT_EQ(run.err.substr(0, 16), "Error:" + lwValueText(client.ErrorCode()));
  EXPECT_NE(run.err.find("\n" + client.ErrorMessage() + "\n" + client.ErrorSource()), std::string::npos)
      << run.err;
}

}  // namespace

namespace {

class FetchDemoHeadless : public FetchDemoPiped {};

TEST_F(FetchDemoHeadless, RowsColoursTitleAndViewerOfASuccessfulRun) {
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  const std::string bare = site_->HttpUrl("/cookies").substr(7);  // without "http://"
  MAIN(lwArgs({"  " + bare + "  ", "ignored second argument"}));

  ASSERT_FALSE(console.Titles().empty());
  EXPECT_EQ(console.Titles().back(), "http://" + bare);
  EXPECT_EQ(console.RowText(0).rfind(kHeading, 0), 0u);
  EXPECT_EQ(console.ColorAt(0, 0), "r+/n");
  EXPECT_EQ(console.RowText(1).rfind("executing HTTP request...", 0), 0u);
  EXPECT_EQ(console.ColorAt(1, 0), "w/n");
  const char* labels[] = {"received      : ", "start line    : ", "content type  : ", "content length: ",
                          "last modified : "};
  for (int row = 2; row <= 6; ++row) EXPECT_EQ(console.RowText(row).rfind(labels[row - 2], 0), 0u) << row;
  EXPECT_EQ(console.RowText(7).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(console.RowText(8).rfind("This is the response content...", 0), 0u);
  ASSERT_EQ(console.ViewerCalls().size(), 1u);
  const auto& viewer = console.ViewerCalls().front();
  EXPECT_EQ(viewer.top, 9);
  EXPECT_EQ(viewer.left, 0);
  EXPECT_EQ(viewer.bottom, 24);
  EXPECT_EQ(viewer.right, 79);
  EXPECT_EQ(viewer.color, "w/b");
  EXPECT_TRUE(console.Boxes().empty());
}

TEST(FetchDemoErrorBox, RefusedPortAndUnknownHostShowTheClientsErrorTriple) {
  const std::string addresses[] = {
      "http://127.0.0.1:" + std::to_string(lwtest::FreePort()) + "/",
      "http://no-such-host.invalid/",
      "http://",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    lwHTTPClient client;
    ASSERT_EQ(client.Execute(address), nullptr);
    lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
    MAIN(lwArgs({address}));
    ASSERT_EQ(console.Boxes().size(), 1u);
    const std::string box = console.Boxes().front();
    EXPECT_EQ(box, "Error:" + lwValueText(client.ErrorCode()) + "\n" + client.ErrorMessage() + "\n" +
                       client.ErrorSource());
    EXPECT_EQ(box.find('\n'), 16u) << "\"Error:\" and a ten-character code";
    EXPECT_TRUE(console.ViewerCalls().empty());
    EXPECT_EQ(console.RowText(2).find_first_not_of(' '), std::string::npos) << "only two rows written";
  }
}

TEST(FetchDemoErrorBox, StalledPeerEndsWithTheReadTimeOut) {
  lwtest::RawResponder peer("", lwtest::RawResponder::Mode::Stall);
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  MAIN(lwArgs({"http://127.0.0.1:" + std::to_string(peer.Port()) + "/"}));
  ASSERT_EQ(console.Boxes().size(), 1u);
  const std::string box = console.Boxes().front();
  EXPECT_EQ(box.substr(0, 17), "Error:" + lwValueText(static_cast<int>(lwNetError::ReadTimeout)) + "\n");
  EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 2);
}

}  // namespace
