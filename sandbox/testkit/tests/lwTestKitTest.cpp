// The test kit's servers, checked from a plain Beast client: what the other components'
// tests rely on (ports, certificates, known bodies, the site's request log, the responder's
// modes).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lwPipedProcess.h"
#include "lwProgramRun.h"
#include "lwTestKit.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kIoTimeout = std::chrono::seconds(20);

struct Reply {
  int status = 0;
  http::fields headers;
  std::string body;
};

// Works for the plain and the TLS stream alike. The stream must be connected, and for TLS past its
// handshake. Beast's calls without an error_code throw on failure, which gtest reports as a failed
// test.
template <class Stream>
Reply Exchange(Stream& stream, http::request<http::string_body> request) {
  http::write(stream, request);
  // Bytes read beyond the response would be lost with this local buffer, so a connection serves
  // one exchange.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit for a response body, so large files can be fetched; a body above
  // 64 MiB makes the read throw.
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buffer, parser);
  Reply reply;
  reply.status = parser.get().result_int();
  reply.headers = parser.get().base();
  reply.body = parser.get().body();
  return reply;
}

// Host is set before the other fields, and Beast keeps that order on the wire; the test of the
// site's log relies on Host coming first. The 11 means HTTP/1.1.
http::request<http::string_body> MakeRequest(http::verb verb, const std::string& target,
                                             const std::string& host, std::string body = {}) {
  http::request<http::string_body> request{verb, target, 11};
  request.set(http::field::host, host);
  if (!body.empty()) request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.body() = std::move(body);
  // Derives Content-Length from the body, so it must come after the body is in place. Without it
  // the server could not tell where a POST body ends.
  request.prepare_payload();
  return request;
}

Reply Fetch(int port, const std::string& target, http::verb verb = http::verb::get,
            std::string body = {}) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(kIoTimeout);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return Exchange(stream, MakeRequest(verb, target, "127.0.0.1:" + std::to_string(port),
                                      std::move(body)));
}

// HTTPS to localhost, verifying the server against the sandbox CA and the name.
Reply FetchTls(int port, const std::string& target) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // The sandbox CA is the trust anchor here, so a certificate from another issuer fails the
  // handshake and the test.
  tls.load_verify_file(lwtest::CaFile());
  tls.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  beast::get_lowest_layer(stream).expires_after(kIoTimeout);
  beast::get_lowest_layer(stream).connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.handshake(asio::ssl::stream_base::client);
  return Exchange(stream, MakeRequest(http::verb::get, target,
                                      "localhost:" + std::to_string(port)));
}

// A client socket for the raw responder, where Beast would not send what a test needs.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Bounds each recv, so a responder that neither sends nor closes cannot block a test for good.
    timeval timeout{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawClient() { close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything up to the peer's end of the stream.
  std::string ReadToEnd() {
    // The end of the stream, an error and the time-out all end the loop, and the caller gets the
    // bytes that came until then.
    std::string bytes;
    char block[4096];
    ssize_t got;
    while ((got = recv(fd_, block, sizeof block, 0)) > 0) bytes.append(block, got);
    return bytes;
  }
  // Exactly `size` bytes, or fewer if the stream ends.
  std::string Read(size_t size) {
    std::string bytes;
    char block[4096];
    while (bytes.size() < size) {
      ssize_t got = recv(fd_, block, std::min(sizeof block, size - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(block, got);
    }
    return bytes;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// One site serves all tests of the suite, so its request log grows from test to test; a test
// should look at the newest entry and not at the total.
class SandboxSiteTest : public ::testing::Test {
 protected:
  // release() hands the ownership to the raw static pointer, and TearDownTestSuite deletes it. If
  // Start() gave null, the delete does nothing.
  static void SetUpTestSuite() { site_ = lwtest::SandboxSite::Start().release(); }
  static void TearDownTestSuite() { delete site_; }
  // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use site_
  // without a check of their own.
  void SetUp() override { ASSERT_NE(site_, nullptr); }
  static lwtest::SandboxSite* site_;
};
lwtest::SandboxSite* SandboxSiteTest::site_ = nullptr;

TEST_F(SandboxSiteTest, UrlsNameTheListeningPorts) {
  EXPECT_EQ(site_->HttpUrl("/a"), "http://127.0.0.1:" + std::to_string(site_->HttpPort()) + "/a");
  EXPECT_EQ(site_->HttpsUrl("/a"),
            "https://localhost:" + std::to_string(site_->HttpsPort()) + "/a");
  EXPECT_NE(site_->HttpPort(), site_->HttpsPort());
}

TEST_F(SandboxSiteTest, ServesKnownBytesOverHttpAndVerifiedHttps) {
  Reply plain = Fetch(site_->HttpPort(), "/size/100001");
  EXPECT_EQ(plain.status, 200);
  // KnownBytesMismatch returns a description of the difference, and an empty text when size and
  // content agree.
  EXPECT_EQ(lwtest::KnownBytesMismatch(plain.body, 100001), "");

  Reply secure = FetchTls(site_->HttpsPort(), "/");
  EXPECT_EQ(secure.status, 200);
  EXPECT_NE(secure.body.find("Loomwire sandbox"), std::string::npos);
}

TEST_F(SandboxSiteTest, ReceivedGivesBackTheExactBytesSent) {
  // Bytes above 0x7f must survive the site's log as they were sent.
  std::string body = "UID=x&note=\xe9\xff\x01";
  Reply reply = Fetch(site_->HttpPort(), "/login?tag=1", http::verb::post, body);
  // The login is refused, yet the request must be in the log all the same.
  EXPECT_EQ(reply.status, 401);

  // The local copy keeps the reference `last` valid for the checks below.
  auto received = site_->Received();
  ASSERT_FALSE(received.empty());
  const lwtest::ReceivedRequest& last = received.back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.target, "/login?tag=1");
  EXPECT_EQ(last.host, "127.0.0.1:" + std::to_string(site_->HttpPort()));
  EXPECT_EQ(last.body, body);
  ASSERT_FALSE(last.headers.empty());
  EXPECT_EQ(last.headers.front(), (std::pair<std::string, std::string>{"Host", last.host}));
}

// Same pattern as SandboxSiteTest: one nginx for the suite, owned through the static pointer and
// checked before each test.
class NginxServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nginx_ = lwtest::NginxServer::Start().release(); }
  static void TearDownTestSuite() { delete nginx_; }
  void SetUp() override { ASSERT_NE(nginx_, nullptr); }
  static lwtest::NginxServer* nginx_;
};
lwtest::NginxServer* NginxServerTest::nginx_ = nullptr;

TEST_F(NginxServerTest, ServesTheGeneratedRoot) {
  struct Case {
    std::string target;
    int status;
  };
  // The client follows no redirects, so /moved shows its own 301 and the Location header.
  for (const Case& c : {Case{"/index.html", 200}, Case{"/empty.html", 200},
                        Case{"/notfound", 404}, Case{"/moved", 301}}) {
    SCOPED_TRACE(c.target);
    Reply reply = Fetch(nginx_->HttpPort(), c.target);
    EXPECT_EQ(reply.status, c.status);
    if (c.target == "/empty.html") {
      EXPECT_EQ(reply.body, "");
    }
    if (c.target == "/moved") {
      EXPECT_EQ(reply.headers[http::field::location], "/index.html");
    }
  }
}

TEST_F(NginxServerTest, BigFileOverVerifiedHttps) {
  Reply reply = FetchTls(nginx_->HttpsPort(), "/big.bin");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(lwtest::KnownBytesMismatch(reply.body, lwtest::NginxServer::kBigFileSize), "");
}

using Mode = lwtest::RawResponder::Mode;
// Content-Length matches the two bytes of "ok"; keep them in step when changing the body.
const std::string kCannedReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(RawResponder, ReplyThenCloseSendsTheReplyAfterTheWholeRequest) {
  lwtest::RawResponder responder(kCannedReply, Mode::ReplyThenClose);
  RawClient client(responder.Port());
  ASSERT_TRUE(client.Connected());
  // The body comes in a second write: the reply must wait for it.
  std::string head = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n";
  client.Send(head);
  client.Send("hello");
  EXPECT_EQ(client.ReadToEnd(), kCannedReply);
  EXPECT_EQ(responder.Received(), head + "hello");
}

TEST(RawResponder, ReceivedWaitsForTheLastChunkOfAChunkedBody) {
  lwtest::RawResponder responder(kCannedReply, Mode::Stall);
  RawClient client(responder.Port());
  std::string request =
      "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  // The cut falls inside the chunked body: the headers take 57 bytes and "3\r\n" makes 60, so the
  // first write ends right after the chunk size and "abc" opens the second.
  client.Send(request.substr(0, 60));
  client.Send(request.substr(60));
  EXPECT_EQ(responder.Received(), request);
}

TEST(RawResponder, CloseAtOnceEndsTheStreamWithoutAReply) {
  lwtest::RawResponder responder(kCannedReply, Mode::CloseAtOnce);
  RawClient client(responder.Port());
  EXPECT_EQ(client.ReadToEnd(), "");
  // The client sent nothing, so Received() has to return empty here and not wait for a request.
  EXPECT_EQ(responder.Received(), "");
  EXPECT_EQ(responder.Connections(), 1);
}

TEST(RawResponder, StalledConnectionsDoNotHoldUpTheDestructor) {
  for (Mode mode : {Mode::ReplyThenStall, Mode::Stall}) {
    auto responder = std::make_unique<lwtest::RawResponder>(kCannedReply, mode);
    RawClient client(responder->Port());
    client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    if (mode == Mode::ReplyThenStall) {
      EXPECT_EQ(client.Read(kCannedReply.size()), kCannedReply);
    }
    // Received() returns once the whole request is in, so the responder is known to be holding
    // this connection when it is destroyed below.
    EXPECT_EQ(responder->Received(), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    responder.reset();  // must return with the client still connected
    // With the responder gone the stream ends, and no further bytes may follow the reply already
    // read.
    EXPECT_EQ(client.ReadToEnd(), "");
  }
}

TEST(RawResponder, TakesConnectionsOneAfterTheOther) {
  lwtest::RawResponder responder(kCannedReply);
  for (int i = 0; i < 3; ++i) {
    RawClient client(responder.Port());
    client.Send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.ReadToEnd(), kCannedReply);
  }
  // Received() gives the latest request, the one of the third round, while Connections() counts
  // them all.
  EXPECT_EQ(responder.Received(), "GET /2 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(responder.Connections(), 3);
}

// Every way a run of a program can end, as the demo tests rely on them.
TEST(RunProgram, ReportsOutputsStatusAndHowTheProgramEnded) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> environment;
    std::chrono::milliseconds timeout;
    // Holds the code of a normal exit; a signal, a time-out and a failed start all give -1, and
    // timedOut and the error text tell them apart.
    int exitStatus;
    bool timedOut;
    std::string out;
    // Compared as a prefix, since the message may go on with details. An empty text matches any
    // error output.
    std::string errStart;
  };
  const std::string script = "printf %s \"$LW_EXTRA-$HOME\"; printf problem >&2; exit 3";
  // In the time-out case `exec` makes sleep take the shell's place, so the process that gets
  // killed is the sleeping one and no child is left holding the pipes.
  const Case cases[] = {
      {"exit code, both outputs, an added and a replaced variable", {"/bin/sh", "-c", script},
       {{"LW_EXTRA", "added"}, {"HOME", "/replaced"}}, std::chrono::seconds(10), 3, false, "added-/replaced",
       "problem"},
      {"killed by a signal", {"/bin/sh", "-c", "printf before; kill -KILL $$"}, {}, std::chrono::seconds(10), -1,
       false, "before", ""},
      {"killed at the time-out", {"/bin/sh", "-c", "printf started; exec sleep 30"}, {},
       std::chrono::milliseconds(300), -1, true, "started", ""},
      {"cannot start", {"/no/such/program"}, {}, std::chrono::seconds(10), -1, false, "", "cannot start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const lwtest::ProgramResult result = lwtest::RunProgram(c.argv, "", c.environment, c.timeout);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.timedOut, c.timedOut);
    EXPECT_EQ(result.out, c.out);
    // rfind with position 0 tries the start of the text alone, so 0 means "begins with errStart".
    EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << result.err;
  }
}

// More input than a pipe holds, to a program that writes as much back before it has read it all.
TEST(RunProgram, FeedsLargeInputWhileCollectingLargeOutput) {
  std::string input;
  // Stops at the first line that brings the input to 1 MiB (1 << 20 bytes) or more. The numbered
  // lines make lost or swapped blocks visible.
  for (int i = 0; input.size() < 1 << 20; ++i) input += "line " + std::to_string(i) + "\n";
  // cat blocks once its output pipe is full. A runner that wrote all input before reading would
  // then block as well, and neither side could go on.
  const lwtest::ProgramResult result = lwtest::RunProgram({"/bin/cat"}, input);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out.size(), input.size());
  // EXPECT_TRUE keeps a failure from printing both megabyte texts, as EXPECT_EQ would.
  EXPECT_TRUE(result.out == input);
}

TEST(PipedProcess, AnswersStepByStepAndGivesTheShellsStatusForASignal) {
  // The second read fails at the end of input, but the semicolon lets the shell go on to the kill,
  // so the child ends by its own SIGTERM.
  lwtest::PipedProcess child({"sh", "-c", "read line; echo \"got $line\"; read line; kill -TERM $$"});
  ASSERT_TRUE(child.Started()) << child.Err();
  ASSERT_TRUE(child.Write("one\n"));
  EXPECT_TRUE(child.ReadUntil([](const std::string& out) { return out == "got one\n"; })) << child.Out();
  child.CloseInput();  // the second read meets the end of input
  // Shells report a death by signal as 128 plus its number: SIGTERM is 15, so 143. EndedBySignal()
  // tells this from a plain exit with 143.
  EXPECT_EQ(child.Finish(), 128 + SIGTERM);
  EXPECT_TRUE(child.EndedBySignal());
}

}  // namespace
