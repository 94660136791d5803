// postdemo against the sandbox login on port 80 of a private loopback: both ways, piped and on
// the headless console, and each failure that a peer can cause.
#include "PostDemo.h"
#include "lwConsoleTesting.h"
#include "lwPrivateNetwork.h"
#include "lwProgramRun.h"
#include "lwTestKit.h"
#include "lwTmuxSession.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

void MAIN(const lwArgs& args);

namespace {

// The session id the site gives is random: rows hold this in its place.
const std::string kAnySession(32, '#');

// The rows each way writes above the viewer for the site's welcome page, in every mode.
const std::vector<std::string> kHighLevelRows = {
    "Method 1: using higher level lwHTTPClient class",
    "executing HTTP request...",
    "received      : 371 bytes",
    "start line    : HTTP/1.1 200 OK",
    "content type  : text/html; charset=utf-8",
    "content length:        151",
    "last modified : NIL",
    "cookies       : SESSIONID=" + kAnySession,
    "",
    "This is the response content...",
};
const std::vector<std::string> kRawSocketRows = {
    "Method 2: using low level socket and HTTP request/response objects",
    "connected to:  localhost , address: 127.0.0.1 , port: 80",
    "sending HTTP request...",
    "sent: 188 bytes",
    "",
    "waiting for reply...",
    "received      : 371 bytes",
    "start line    : HTTP/1.1 200 OK",
    "content type  : text/html; charset=utf-8",
    "content length:        151",
    "last modified : NIL",
    "cookies       : SESSIONID=" + kAnySession,
    "",
    "This is the response content...",
};
const std::string kWelcomeBody =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Welcome</title></head>\n"
    "<body>\n<h1>Welcome, DEMO</h1>\n<p>You are logged in.</p>\n</body></html>\n";

// The row with a session id of 32 hex digits put back to kAnySession.
std::string Masked(std::string row) {
  const std::string cookie = "SESSIONID=";
  const std::size_t at = row.find(cookie);
  if (at == std::string::npos || row.size() != at + cookie.size() + kAnySession.size()) return row;
  const std::size_t start = at + cookie.size();
  if (row.find_first_not_of("0123456789abcdef", start) != std::string::npos) return row;
  return row.replace(start, kAnySession.size(), kAnySession);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The first rows of a run, session id masked, to compare with a table above.
std::vector<std::string> FirstRows(const std::vector<std::string>& rows, std::size_t count) {
  std::vector<std::string> first;
  for (std::size_t i = 0; i < count && i < rows.size(); ++i) first.push_back(Masked(rows[i]));
  return first;
}

std::vector<std::string> ConsoleRows(const lwHeadlessConsole& console, std::size_t count) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < count; ++i) rows.push_back(console.RowText(static_cast<int>(i)));
  return FirstRows(rows, count);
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
    if (!failure.empty()) GTEST_SKIP() << failure;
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

  EXPECT_EQ(ConsoleRows(console, kHighLevelRows.size()), kHighLevelRows);
  EXPECT_EQ(console.ColorAt(0, 0), "r+/n");
  EXPECT_EQ(console.ColorAt(1, 0), "w/n");
  ASSERT_EQ(console.ViewerCalls().size(), 1u);
  const auto& viewer = console.ViewerCalls().front();
  EXPECT_EQ(viewer.top, 10);
  EXPECT_EQ(viewer.left, 0);
  EXPECT_EQ(viewer.bottom, 24);
  EXPECT_EQ(viewer.right, 79);
  EXPECT_EQ(viewer.text, kWelcomeBody);
  EXPECT_EQ(viewer.color, "w/b");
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

  EXPECT_EQ(ConsoleRows(console, kRawSocketRows.size()), kRawSocketRows);
  EXPECT_EQ(console.ColorAt(0, 0), "r+/n");
  ASSERT_EQ(console.ViewerCalls().size(), 1u);
  EXPECT_EQ(console.ViewerCalls().front().top, 14);
  EXPECT_EQ(console.ViewerCalls().front().text, kWelcomeBody);
}

TEST_F(PostDemoLogin, PipedRunsOfBothWays) {
  StartSite();
  const std::string postdemo = lwtest::BuiltProgram("postdemo/postdemo");
  struct Way {
    std::vector<std::string> argv;
    const std::vector<std::string>& rows;
  };
  for (const Way& way : {Way{{postdemo}, kHighLevelRows}, Way{{postdemo, "2"}, kRawSocketRows}}) {
    SCOPED_TRACE(way.argv.size() == 1 ? "high-level way" : "raw socket way");
    const auto run = lwtest::RunProgram(way.argv);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(FirstRows(lines, way.rows.size()), way.rows);
    std::string rest;
    for (std::size_t i = way.rows.size(); i < lines.size(); ++i) rest += lines[i] + "\n";
    EXPECT_EQ(rest, kWelcomeBody);
    EXPECT_EQ(run.err, "");
  }
}

// The same rows in a real terminal (tmux), and the heading in bright red.
TEST_F(PostDemoLogin, TerminalRunsOfBothWays) {
  if (!lwtest::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  // tmux keeps its socket under TMUX_TMPDIR: one of our own, since inside a user namespace
  // the usual /tmp/tmux-<uid> is not ours.
  const std::string socketDir = ::testing::TempDir() + "postdemo-tmux-" + std::to_string(getpid());
  std::filesystem::create_directories(socketDir);
  setenv("TMUX_TMPDIR", socketDir.c_str(), 1);
  StartSite();
  const std::string postdemo = lwtest::BuiltProgram("postdemo/postdemo");
  struct Way {
    std::vector<std::string> argv;
    const std::vector<std::string>& rows;
  };
  for (const Way& way : {Way{{postdemo}, kHighLevelRows}, Way{{postdemo, "2"}, kRawSocketRows}}) {
    SCOPED_TRACE(way.argv.size() == 1 ? "high-level way" : "raw socket way");
    lwtest::TmuxSession terminal(way.argv, 80, 25);
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForText("Welcome, DEMO")) << ::testing::PrintToString(terminal.Capture());
    EXPECT_EQ(FirstRows(terminal.Capture(), way.rows.size()), way.rows);
    const std::vector<std::string> coloured = terminal.Capture(true);
    ASSERT_FALSE(coloured.empty());
    EXPECT_TRUE(coloured[0].find("91m") != std::string::npos || coloured[0].find("31m") != std::string::npos)
        << coloured[0];
    terminal.SendKeys({"Escape"});
    EXPECT_TRUE(terminal.WaitForEnd());
  }
  std::filesystem::remove_all(socketDir);
}

TEST_F(PostDemoLogin, NothingListeningOnPort80) {
  lwHeadlessConsole& console = UseHeadlessConsole(25, 80);
  MAIN(lwArgs({"2"}));
  ASSERT_EQ(console.Boxes().size(), 1u);
  EXPECT_EQ(console.Boxes().front(), "Unable to connect to: localhost\nError code: 111 (Connection refused)");
  EXPECT_EQ(console.RowText(1).find_first_not_of(' '), std::string::npos) << "nothing written for a failure";

  // The high-level way reports the client's own error triple.
  lwHeadlessConsole& again = UseHeadlessConsole(25, 80);
  MAIN(lwArgs());
  ASSERT_EQ(again.Boxes().size(), 1u);
  EXPECT_EQ(again.Boxes().front(),
            "Error:         4\nconnection refused\nlwHTTPClient::Execute: connect to localhost:80");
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
