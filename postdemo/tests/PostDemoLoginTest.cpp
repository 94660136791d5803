// postdemo against the sandbox login on port 80 of a private loopback: both ways, piped and on
// the headless console, and each failure that a peer can cause.
#include "PostDemo.h"
#include "lwConsoleTesting.h"
#include "lwForm.h"
#include "lwHTTPClient.h"
#include "lwPrivateNetwork.h"
#include "lwProgramRun.h"
#include "lwTestKit.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

void MAIN(const lwArgs& args);

namespace {

constexpr const char* kHeading1 = "Method 1: using higher level lwHTTPClient class";
constexpr const char* kHeading2 = "Method 2: using low level socket and HTTP request/response objects";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Client-side TCP connections to port 80 that are still open (established, or closed by the
// peer but not yet by us), read from the namespace's own socket table.
int OpenConnectionsToPort80() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int open = 0;
  while (std::getline(table, line)) {
    std::stringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote.ends_with(":0050") && (state == "01" || state == "08")) ++open;
  }
  return open;
}

// A peer on port 80 that reads the request and closes without answering.
class SilentPort80 {
 public:
  SilentPort80() {
    if (listener_.Listening()) thread_ = std::thread([this] { Serve(); });
  }
  ~SilentPort80() {
    listener_.Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  bool Listening() const { return listener_.Listening(); }

 private:
  void Serve() {
    const int connection = listener_.Accept(std::chrono::seconds(20));
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    pollfd ready{connection, POLLIN, 0};
    // Read until the form body has arrived (it ends the request), then hang up.
    while (request.find("PWD=") == std::string::npos && poll(&ready, 1, 5000) > 0) {
      const ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    close(connection);
  }

  lwtest::LoopbackListener listener_{{.port = 80, .backlog = 4}};
  std::thread thread_;
};

class PostDemoLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& failure = lwtest::PrivateNetworkFailure();
    if (!failure.empty()) GTEST_SKIP() << "skipped: " << failure;
  }
  void StartSite() {
    site_ = lwtest::SandboxSite::Start({.port80 = true});
    ASSERT_NE(site_, nullptr) << "the sandbox site did not start on port 80";
  }
  std::unique_ptr<lwtest::SandboxSite> site_;
};

const lwtest::ReceivedRequest* LastLogin(const std::vector<lwtest::ReceivedRequest>& received) {
  return received.empty() ? nullptr : &received.back();
}

TEST_F(PostDemoLogin, HighLevelWayPostsToLowerCaseLoginAndShowsCookies) {
  StartSite();
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  MAIN(lwArgs());

  const auto received = site_->Received();
  const lwtest::ReceivedRequest* login = LastLogin(received);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->method, "POST");
  EXPECT_EQ(login->target, "/login");
  EXPECT_EQ(login->host, "localhost");
  EXPECT_EQ(login->body, "UID=DEMO&PWD=LOOM");

  EXPECT_EQ(console.RowText(0).rfind(kHeading1, 0), 0u);
  EXPECT_EQ(console.ColourAt(0, 0), "r+/n");
  EXPECT_EQ(console.RowText(1).rfind("executing HTTP request...", 0), 0u);
  EXPECT_EQ(console.RowText(2).rfind("received      : ", 0), 0u);
  EXPECT_EQ(console.RowText(3).rfind("start line    : HTTP/1.1 200 OK", 0), 0u);
  EXPECT_EQ(console.RowText(7).rfind("cookies       : SESSIONID=", 0), 0u) << console.RowText(7);
  EXPECT_EQ(console.RowText(9).rfind("This is the response content...", 0), 0u);
  ASSERT_EQ(console.ViewerCalls().size(), 1u);
  const auto& viewer = console.ViewerCalls().front();
  EXPECT_EQ(viewer.top, 10);
  EXPECT_EQ(viewer.left, 0);
  EXPECT_EQ(viewer.bottom, 24);
  EXPECT_EQ(viewer.right, 79);
  EXPECT_NE(viewer.text.find("Welcome, DEMO"), std::string::npos);
  EXPECT_EQ(viewer.colour, "w/b");
}

TEST_F(PostDemoLogin, RawSocketWayPostsToCapitalLoginWithPortInHost) {
  StartSite();
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  int openWhileViewing = -1;
  console.SetViewerHook([&] { openWhileViewing = OpenConnectionsToPort80(); });
  MAIN(lwArgs({"2"}));

  const auto received = site_->Received();
  const lwtest::ReceivedRequest* login = LastLogin(received);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->method, "POST");
  EXPECT_EQ(login->target, "/Login");
  EXPECT_EQ(login->host, "localhost:80");
  EXPECT_EQ(login->body, "UID=DEMO&PWD=LOOM");

  // The socket is destroyed after the viewer has been left, not before.
  EXPECT_EQ(openWhileViewing, 1);
  EXPECT_EQ(OpenConnectionsToPort80(), 0);

  EXPECT_EQ(console.RowText(0).rfind(kHeading2, 0), 0u);
  EXPECT_EQ(console.RowText(1).rfind("connected to:  localhost , address: 127.0.0.1 , port: 80", 0), 0u)
      << console.RowText(1);
  EXPECT_EQ(console.RowText(2).rfind("sending HTTP request...", 0), 0u);
  EXPECT_EQ(console.RowText(3).rfind("sent: ", 0), 0u);
  EXPECT_NE(console.RowText(3).find(" bytes"), std::string::npos);
  EXPECT_EQ(console.RowText(5).rfind("waiting for reply...", 0), 0u);
  EXPECT_EQ(console.RowText(6).rfind("received      : ", 0), 0u);
  EXPECT_EQ(console.RowText(7).rfind("start line    : HTTP/1.1 200 OK", 0), 0u);
  EXPECT_EQ(console.RowText(11).rfind("cookies       : SESSIONID=", 0), 0u) << console.RowText(11);
  EXPECT_EQ(console.RowText(13).rfind("This is the response content...", 0), 0u);
  ASSERT_EQ(console.ViewerCalls().size(), 1u);
  EXPECT_EQ(console.ViewerCalls().front().top, 14);
}

TEST_F(PostDemoLogin, PipedRunsOfBothWays) {
  StartSite();
  const std::string postdemo = lwtest::BuiltProgram("postdemo/postdemo");
  const auto high = lwtest::RunProgram({postdemo});
  ASSERT_EQ(high.exitStatus, 0) << high.err;
  const std::vector<std::string> highLines = Lines(high.out);
  ASSERT_GE(highLines.size(), 11u) << high.out;
  EXPECT_EQ(highLines[0], kHeading1);
  EXPECT_EQ(highLines[1], "executing HTTP request...");
  EXPECT_EQ(highLines[3], "start line    : HTTP/1.1 200 OK");
  EXPECT_TRUE(highLines[7].starts_with("cookies       : SESSIONID=")) << highLines[7];
  EXPECT_EQ(highLines[8], "");
  EXPECT_EQ(highLines[9], "This is the response content...");
  EXPECT_NE(high.out.find("Welcome, DEMO"), std::string::npos);

  const auto raw = lwtest::RunProgram({postdemo, "2"});
  ASSERT_EQ(raw.exitStatus, 0) << raw.err;
  const std::vector<std::string> rawLines = Lines(raw.out);
  ASSERT_GE(rawLines.size(), 15u) << raw.out;
  EXPECT_EQ(rawLines[0], kHeading2);
  EXPECT_EQ(rawLines[1], "connected to:  localhost , address: 127.0.0.1 , port: 80");
  EXPECT_EQ(rawLines[2], "sending HTTP request...");
  EXPECT_TRUE(rawLines[3].starts_with("sent: ") && rawLines[3].ends_with(" bytes")) << rawLines[3];
  EXPECT_EQ(rawLines[4], "");
  EXPECT_EQ(rawLines[5], "waiting for reply...");
  EXPECT_TRUE(rawLines[11].starts_with("cookies       : SESSIONID=")) << rawLines[11];
  EXPECT_EQ(rawLines[13], "This is the response content...");
  EXPECT_EQ(raw.err, "");
}

TEST_F(PostDemoLogin, NothingListeningOnPort80) {
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  MAIN(lwArgs({"2"}));
  ASSERT_EQ(console.Boxes().size(), 1u);
  EXPECT_EQ(console.Boxes().front(), "Unable to connect to: localhost\nError code: 111 (Connection refused)");
  EXPECT_EQ(console.RowText(1).find_first_not_of(' '), std::string::npos) << "nothing written for a failure";

  // The high-level way reports the client's own error triple.
  lwHTTPClient client;
  ASSERT_EQ(client.Execute("http://localhost/login", std::nullopt, lwForm()), nullptr);
  lwHeadlessConsole& again = UseHeadlessConsole(25, 80);
  MAIN(lwArgs());
  ASSERT_EQ(again.Boxes().size(), 1u);
  EXPECT_EQ(again.Boxes().front(), "Error:" + lwValueText(client.ErrorCode()) + "\n" + client.ErrorMessage() +
                                       "\n" + client.ErrorSource());
}

TEST_F(PostDemoLogin, ServerClosingWithoutAnswer) {
  SilentPort80 peer;
  ASSERT_TRUE(peer.Listening());
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  MAIN(lwArgs({"2"}));
  ASSERT_EQ(console.Boxes().size(), 1u);
  EXPECT_EQ(console.Boxes().front(), "No reply from HTTP server, connection has been dropped!");
  EXPECT_EQ(console.RowText(5).rfind("waiting for reply...", 0), 0u);
  EXPECT_EQ(OpenConnectionsToPort80(), 0) << "the socket is destroyed after the box";
}

}  // namespace
