// lwWebSocket against the sandbox echo server (ws and wss) and against scripted peers that do
// what a real server would not: bad UTF-8, broken frames, oversized messages, forbidden close
// codes, handshake answers that pick what was never offered, a line held open, a slow reader.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "lwNetError.h"
#include "lwPeerProcess.h"
#include "lwSSLContext.h"
#include "lwTestKit.h"
#include "lwTinyproxy.h"
#include "lwWebSocket.h"
#include "lwWebSocketPeer.h"

using namespace std::chrono_literals;

namespace {

// Drives lwWebSocket through connect, send, receive, ping and close, and checks return values
// together with the error code, message and opcode that the object keeps. Tests on the fixture
// talk to a real echo server and steer it with signals: SIGSTOP silences it until SIGCONT, SIGUSR1
// makes it drop connections, SIGUSR2 makes it close them. The later tests script a peer through an
// options struct instead and can read back the frames it recorded. Copies of a socket share one
// connection, so threaded tests hand a copy to the waiting thread and collect its result through a
// future with a deadline.
int Code(lwNetError error) { return static_cast<int>(error); }

// Waits for a call made on another thread; a deadline instead of a hang when it never returns.
template <class T>
bool ReturnsWithin(std::future<T>& result, std::chrono::seconds wait = 15s) {
  // Only a finished task counts as ready. A deferred one would never become so, hence callers must
  // start theirs with std::launch::async. The result stays in the future for the caller's get().
  return result.wait_for(wait) == std::future_status::ready;
}

using lwtest::EchoServer;  // the sandbox echo server on free loopback ports, ws and wss

// gtest builds a new fixture object for each test, so each gets its own server, and one that was
// stopped or signalled does not carry over to the next test.
class lwWebSocketEcho : public ::testing::Test {
 protected:
  // Lets wss handshakes check the echo server's certificate against the test CA. The variable
  // belongs to the whole process and is set only once for the suite, so a test that unsets it has
  // to put it back.
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1); }
  // A fatal failure in SetUp keeps gtest from running the test body, so no test talks to a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(server_.Started()); }

  // Must return void, because a fatal ASSERT returns from the function it stands in. It leaves
  // only this helper: the calling test body carries on after a failed connect.
  void Connect(lwWebSocket& socket, const std::string& address) {
    ASSERT_TRUE(socket.Connect(address)) << socket.ErrorMessage() << " | " << socket.ErrorSource();
  }

  EchoServer server_;
};

TEST_F(lwWebSocketEcho, TextAndBinaryMessagesComeBackOverWsAndWss) {
  const std::string big(1 << 20, 'x');
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end. It is 4 escaped bytes plus the 7 of " binary".
  const std::string binary("\0\x01\xff\x80 binary", 11);
  for (const std::string& address : {server_.Ws(), server_.Wss()}) {
    SCOPED_TRACE(address);
    lwWebSocket socket;
    Connect(socket, address);
    const bool tls = address.starts_with("wss");
    EXPECT_EQ(socket.isSecure(), tls);
    if (tls) {
      EXPECT_NE(socket.GetCurrentCipher(true).find(", TLSv1."), std::string::npos) << socket.GetCurrentCipher(true);
      EXPECT_NE(socket.GetCurrentCipher(true).find(" bit keys"), std::string::npos);
      EXPECT_FALSE(socket.GetCurrentCipher(false).empty());
    } else {
      // A plain ws connection has no TLS session to describe, so the answer is empty.
      EXPECT_EQ(socket.GetCurrentCipher(true), "");
    }
    struct Message {
      std::string data;
      bool text;
    };
    // The literal is split before its final e because a hex escape takes all hex digits that
    // follow, and \x9fe would not fit a char. The empty message checks that Recv returns a
    // present, empty string for it, not nullopt.
    for (const Message& message : {Message{"hello", true}, Message{"gr\xc3\xbc\xc3\x9f" "e", true},
                                   Message{"", true}, Message{binary, false}, Message{big, true}}) {
      // The return value counts bytes, not characters: the five letters with umlaut and sharp s
      // are 7 bytes of UTF-8, so send must return 7.
      const int64_t sent = message.text ? socket.send(message.data) : socket.SendBinary(message.data);
      ASSERT_EQ(sent, static_cast<int64_t>(message.data.size())) << socket.ErrorMessage();
      const auto echoed = socket.Recv();
      ASSERT_TRUE(echoed.has_value()) << socket.ErrorMessage();
      EXPECT_EQ(*echoed, message.data);
      // The opcode belongs to the last Recv on this object, so it has to be read before the next
      // one.
      EXPECT_EQ(socket.OpCode(), message.text ? lwWebSocket::kText : lwWebSocket::kBinary);
    }
    EXPECT_TRUE(socket.close()) << socket.ErrorMessage();
  }
}

// ws and wss both go through a CONNECT tunnel of Debian's tinyproxy, with credentials.
TEST_F(lwWebSocketEcho, WsAndWssGoThroughAProxyTunnel) {
  const auto proxy = lwtest::Tinyproxy::Start({"alice", "tunnel-pw"});
  ASSERT_NE(proxy, nullptr);
  for (const std::string& address : {server_.Ws(), server_.Wss()}) {
    SCOPED_TRACE(address);
    lwWebSocket socket;
    socket.SetProxy("http://alice:tunnel-pw@" + proxy->Address());
    Connect(socket, address);
    ASSERT_EQ(socket.send("through the proxy"), 17) << socket.ErrorMessage();
    EXPECT_EQ(socket.Recv(), "through the proxy") << socket.ErrorMessage();
    EXPECT_TRUE(socket.close()) << socket.ErrorMessage();
  }
  const std::string log = proxy->Log();
  EXPECT_NE(log.find("CONNECT 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("CONNECT localhost:"), std::string::npos) << log;
  // Refused by the proxy, the connect fails naming the proxy, never the credentials.
  lwWebSocket refused;
  refused.SetProxy("http://alice:wrong-pw@" + proxy->Address());
  EXPECT_FALSE(refused.Connect(server_.Wss()));
  EXPECT_NE(refused.ErrorMessage().find("proxy " + proxy->Address()), std::string::npos)
      << refused.ErrorMessage();
  EXPECT_EQ(refused.ErrorMessage().find("wrong-pw"), std::string::npos);
  EXPECT_EQ(refused.ErrorSource().find("wrong-pw"), std::string::npos);
}

TEST_F(lwWebSocketEcho, BackslashFormOfTheAddressConnects) {
  lwWebSocket socket;
  std::string address = server_.Ws();
  address.replace(0, 5, "ws:\\\\");
  std::replace(address.begin(), address.end(), '/', '\\');
  Connect(socket, address);
  EXPECT_EQ(socket.send("via backslashes"), 15);
  EXPECT_EQ(socket.Recv(), "via backslashes");
}

TEST_F(lwWebSocketEcho, PingWithAndWithoutPayloadGetsThePongsData) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  std::optional<std::string> reply;
  // Ping blocks until the pong arrives or the 4000 ms are over. On success reply holds the payload
  // the pong brought back.
  ASSERT_TRUE(socket.Ping("are you there", 4000, reply)) << socket.ErrorMessage();
  EXPECT_EQ(reply, "are you there");
  ASSERT_TRUE(socket.Ping("", 4000, reply)) << socket.ErrorMessage();
  EXPECT_EQ(reply, std::optional<std::string>(""));  // present, and empty
  // WebSocket control frames carry at most 125 bytes, so 126 is the first length to be refused. It
  // counts as a bad argument, and the connection stays usable for the send further down.
  EXPECT_FALSE(socket.Ping(std::string(126, 'p'), 4000, reply));
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::InvalidArgument));

  // The pong answered the ping: Recv does not report it again.
  socket.SetBlockingMode(false);
  EXPECT_EQ(socket.send("after pings"), 11);
  EXPECT_EQ(socket.Recv(), "after pings");
  EXPECT_EQ(socket.OpCode(), lwWebSocket::kText);
}

// Uses no fixture because it needs a server that sends pings unasked, so it sets the CA variable
// itself.
TEST(lwWebSocketPeerPings, ThePeersPingArrivesAsOpcode9AndIsAnswered) {
  setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
  EchoServer server("0.2");
  ASSERT_TRUE(server.Started());
  lwWebSocket socket;
  ASSERT_TRUE(socket.Connect(server.Ws())) << socket.ErrorMessage();
  for (int ping = 0; ping < 2; ++ping) {
    const auto data = socket.Recv();
    ASSERT_TRUE(data.has_value()) << socket.ErrorMessage();
    EXPECT_EQ(socket.OpCode(), lwWebSocket::kPing);
    EXPECT_EQ(*data, "keep-alive");
  }
  // Still connected: the server counts on its pings being answered by the library.
  EXPECT_EQ(socket.send("still here"), 10);
  std::optional<std::string> data;
  // More pings may arrive before the echo, so they are skipped here. The test of data ends the
  // loop when Recv returns nothing; a lost connection then fails the comparison below.
  do data = socket.Recv();
  while (data && socket.OpCode() == lwWebSocket::kPing);
  EXPECT_EQ(data, "still here");
}

TEST_F(lwWebSocketEcho, NonBlockingRecvReturnsNothingWithoutAnError) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  socket.SetBlockingMode(false);
  socket.SetNonBlockingWait(100ms);
  // Nothing was sent, so nothing can arrive within the 100 ms. Error code 0 is what tells "no data
  // yet" from a failed read, and the opcode is empty too, as no frame was received.
  EXPECT_EQ(socket.Recv(), std::nullopt);
  EXPECT_EQ(socket.ErrorCode(), 0);
  EXPECT_EQ(socket.OpCode(), std::nullopt);
  EXPECT_TRUE(socket.IsConnected());
  // The wait is shared by the copies, and what arrives within it is returned.
  lwWebSocket copy = socket;
  // Set through the copy but used by the original below: its Recv may now wait 10 s for the echo
  // where it had 100 ms before.
  copy.SetNonBlockingWait(10s);
  ASSERT_EQ(socket.send("within the wait"), 15);
  EXPECT_EQ(socket.Recv(), "within the wait");
}

TEST_F(lwWebSocketEcho, OurCloseIsNotReportedAsAFrameAndEndsEveryCall) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  ASSERT_EQ(socket.send("last words"), 10);
  ASSERT_EQ(socket.Recv(), "last words");
  ASSERT_TRUE(socket.close()) << socket.ErrorMessage();
  EXPECT_FALSE(socket.IsConnected());
  // The peer's answer to our close is no opcode-8 event: Recv has nothing, at once.
  EXPECT_EQ(socket.Recv(), std::nullopt);
  // Recv tells the caller which side ended the connection: the message names our own close(),
  // while after a close from the peer it gives the peer's code and reason.
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::NotConnected));
  EXPECT_NE(socket.ErrorMessage().find("close()"), std::string::npos) << socket.ErrorMessage();
  // A marker value: a Ping that fails must leave the caller's reply as it was, neither emptied nor
  // overwritten.
  std::optional<std::string> reply = "untouched";
  EXPECT_FALSE(socket.Ping("", 4000, reply));
  EXPECT_EQ(reply, "untouched");
  EXPECT_EQ(socket.send("too late"), -1);
  // The same closed connection is reported as SendFailed by send and as NotConnected by Recv, so
  // callers cannot test for one code alone.
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::SendFailed));
  // Only the call that did the closing succeeds; a second close() has nothing left to close and
  // returns false.
  EXPECT_FALSE(socket.close());
}

TEST_F(lwWebSocketEcho, ThePeersCloseArrivesAsOpcode8ThenCallsFail) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  server_.Signal(SIGUSR2);  // the server closes with 1001
  // A close frame comes back as data, its code in decimal, a space and then the reason. It is
  // delivered once: the next Recv fails with NotConnected and repeats the same text in its
  // message.
  EXPECT_EQ(socket.Recv(), "1001 server going away");
  EXPECT_EQ(socket.OpCode(), lwWebSocket::kClose);
  EXPECT_EQ(socket.Recv(), std::nullopt);
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::NotConnected));
  EXPECT_NE(socket.ErrorMessage().find("the peer closed the connection (1001 server going away)"),
            std::string::npos)
      << socket.ErrorMessage();
  EXPECT_EQ(socket.send("anyone?"), -1);
  EXPECT_NE(socket.ErrorSource().find("lwWebSocket::send"), std::string::npos);
}

TEST_F(lwWebSocketEcho, ADroppedConnectionFailsTheWaitingRecv) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  // The lambda is mutable because captured copies are const otherwise, and Recv is called on the
  // copy. The error code is read through that same copy, right after the call it belongs to.
  auto received = std::async(std::launch::async, [copy = socket]() mutable {
    auto data = copy.Recv();
    return std::make_pair(data, copy.ErrorCode());
  });
  // Nothing makes sure that the other thread is already inside Recv. The expected result is the
  // same if the drop comes first.
  server_.Signal(SIGUSR1);  // the server drops every connection without a close frame
  ASSERT_TRUE(ReturnsWithin(received));
  const auto [data, code] = received.get();
  EXPECT_EQ(data, std::nullopt);
  EXPECT_EQ(code, Code(lwNetError::ReadFailed));
}

TEST_F(lwWebSocketEcho, APeerThatStopsAnsweringFailsThePingAndLeavesTheReply) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  // A stopped process keeps its connections open, as the kernel holds them, but it reads and
  // answers nothing. The ping therefore runs into its own 300 ms and not into a read error.
  server_.Signal(SIGSTOP);
  std::optional<std::string> reply = "before";
  EXPECT_FALSE(socket.Ping("", 300, reply));
  EXPECT_EQ(reply, "before");
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::ReadTimeout));
  EXPECT_EQ(socket.ErrorMessage(), "read timed out: no pong within 300 ms");
  // The checks above are EXPECTs, so this line is reached even when one fails. Until it is
  // continued, a stopped process acts on no ordinary signal.
  server_.Signal(SIGCONT);
}

// ---- two threads on one connection ----

TEST_F(lwWebSocketEcho, SendFromOneThreadWhileAnotherWaitsInRecvAndPing) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  auto received = std::async(std::launch::async, [copy = socket]() mutable { return copy.Recv(); });
  // Returns nullopt when the ping fails, so that the one comparison below covers both the success
  // of the call and the payload.
  auto pinged = std::async(std::launch::async, [copy = socket]() mutable {
    std::optional<std::string> reply;
    return copy.Ping("from the pinger", 10000, reply) ? reply : std::nullopt;
  });
  // "message 0" to "message 9" are 9 bytes long, "message 10" to "message 19" are 10; the
  // comparison adds the 1.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(socket.send("message " + std::to_string(i)), 9 + (i > 9));
  ASSERT_TRUE(ReturnsWithin(received));
  EXPECT_EQ(received.get(), "message 0");
  ASSERT_TRUE(ReturnsWithin(pinged));
  EXPECT_EQ(pinged.get(), "from the pinger");
  // Starts at 1 because the other thread took message 0. The order must hold without gaps, and the
  // pong must not turn up among these messages, since the pinger consumed it.
  for (int i = 1; i < 20; ++i) EXPECT_EQ(socket.Recv(), "message " + std::to_string(i));
}

TEST_F(lwWebSocketEcho, CloseFromOneThreadEndsTheOthersRecvAndPingAtOnce) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  auto received = std::async(std::launch::async, [copy = socket]() mutable {
    auto data = copy.Recv();  // blocking mode: no wait of its own
    return std::make_pair(data, copy.ErrorCode());
  });
  // Only a hint to the scheduler. If close() still comes first, the late Recv finds a closed
  // connection and gives the same pair, no data and NotConnected.
  std::this_thread::yield();
  EXPECT_TRUE(socket.close()) << socket.ErrorMessage();
  ASSERT_TRUE(ReturnsWithin(received));
  EXPECT_EQ(received.get(), std::make_pair(std::optional<std::string>(), Code(lwNetError::NotConnected)));

  // A ping waiting for a peer that does not answer ends as soon as another thread closes.
  lwWebSocket second;
  // Bounds the close() below, which waits for an answer that the stopped server cannot give.
  second.SetCloseTimeout(300ms);
  Connect(second, server_.Ws());
  server_.Signal(SIGSTOP);
  std::promise<void> pingStarted;
  auto pinged = std::async(std::launch::async, [copy = second, &pingStarted]() mutable {
    std::optional<std::string> reply;
    pingStarted.set_value();
    // The 60 s are far more than the 15 s that ReturnsWithin allows, so the test passes only if
    // the close from the other thread ends the ping.
    return copy.Ping("", 60000, reply);
  });
  pingStarted.get_future().wait();
  EXPECT_FALSE(second.close());  // the stopped peer cannot answer; Beast gives up in time
  EXPECT_EQ(second.ErrorCode(), Code(lwNetError::NotConnected)) << second.ErrorMessage();
  ASSERT_TRUE(ReturnsWithin(pinged));
  EXPECT_FALSE(pinged.get());
  server_.Signal(SIGCONT);
}

TEST_F(lwWebSocketEcho, DestroyWhileAnotherThreadWaitsFreesNothingItUses) {
  for (const bool inPing : {false, true}) {
    SCOPED_TRACE(inPing ? "in Ping" : "in Recv");
    auto socket = std::make_unique<lwWebSocket>();
    Connect(*socket, server_.Ws());
    if (inPing) server_.Signal(SIGSTOP);  // so the pong cannot come first
    // Declared before the future on purpose of lifetime: the task holds a reference to this
    // promise, and the future, destroyed first, waits in its destructor for the task to end.
    std::promise<void> waiting;
    // The copy is made here, on the destroying thread and before destroy() runs. From then on the
    // task never touches the unique_ptr or the object it owns.
    auto result = std::async(std::launch::async, [copy = *socket, inPing, &waiting]() mutable {
      waiting.set_value();
      std::optional<std::string> reply;
      const bool got = inPing ? copy.Ping("never answered in time", 60000, reply) : copy.Recv().has_value();
      // The connection is released, yet the copy and its error triple are still there.
      return std::make_tuple(got, copy.ErrorCode(), copy.IsConnected());
    });
    waiting.get_future().wait();
    socket->destroy();
    // With this object gone, the task's copy must keep alive by itself whatever the waiting call
    // and the error getters still use.
    socket.reset();  // and the destroying thread's copy is gone too
    ASSERT_TRUE(ReturnsWithin(result));
    const auto [got, code, connected] = result.get();
    EXPECT_FALSE(got && inPing);
    EXPECT_EQ(code, Code(lwNetError::NotConnected));
    EXPECT_FALSE(connected);
    if (inPing) server_.Signal(SIGCONT);
  }
}

TEST_F(lwWebSocketEcho, TerminatedIsSharedByCopiesAndNeverSetByTheLibrary) {
  lwWebSocket socket;
  EXPECT_FALSE(socket.Terminated);
  Connect(socket, server_.Ws());
  lwWebSocket copy = socket;
  EXPECT_TRUE(socket.close());
  socket.destroy();
  // Neither close() nor destroy() sets the flag. It is the callers' own signal between copies,
  // which is why the write through copy below shows in socket.
  EXPECT_FALSE(copy.Terminated);
  copy.Terminated = true;
  EXPECT_TRUE(socket.Terminated);
}

// ---- connecting ----

TEST_F(lwWebSocketEcho, ConnectFailuresSayWhatFailed) {
  // The unknown host must fail here, not at a DNS server elsewhere.
  if (!lwtest::PrivateNamesFailure().empty()) GTEST_SKIP() << lwtest::PrivateNamesFailure();
  const int freePort = lwtest::FreePort();
  struct Case {
    std::string address;
    lwNetError error;
    std::string inMessage;
  };
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:" + std::to_string(freePort) + "/echo", lwNetError::ConnectionRefused, "connection refused"},
      {"http://127.0.0.1/echo", lwNetError::UnsupportedScheme, "only ws and wss"},
      {"ws://", lwNetError::InvalidAddress, "invalid address"},
      {"ws://no-such-host.invalid/echo", lwNetError::NameResolution, "name resolution failed"},
      {server_.Ws("/elsewhere"), lwNetError::ConnectFailed, "HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    lwWebSocket socket;
    EXPECT_FALSE(socket.Connect(c.address));
    EXPECT_EQ(socket.ErrorCode(), Code(c.error));
    EXPECT_NE(socket.ErrorMessage().find(c.inMessage), std::string::npos) << socket.ErrorMessage();
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.send("x"), -1);
    EXPECT_EQ(socket.Recv(), std::nullopt);
  }
}

TEST_F(lwWebSocketEcho, AnUntrustedCertificateIsRefusedUnlessVerificationIsOff) {
  unsetenv("SSL_CERT_FILE");
  lwWebSocket strict;
  EXPECT_FALSE(strict.Connect(server_.Wss()));
  EXPECT_EQ(strict.ErrorCode(), Code(lwNetError::TlsHandshake));
  EXPECT_NE(strict.ErrorMessage().find("unable to get local issuer certificate"), std::string::npos)
      << strict.ErrorMessage();

  // The environment variable is still unset at this point, so this connection gets the test CA
  // through its context alone.
  auto trusting = lwSSLContext::New(lwSSLContext::kTlsClient);
  ASSERT_TRUE(trusting->LoadVerifyFile(lwtest::CaFile()));
  lwWebSocket verified;
  verified.SetSSLContext(trusting);
  EXPECT_TRUE(verified.Connect(server_.Wss())) << verified.ErrorMessage();
  // Puts back what SetUpTestSuite set, since that does not run again for the tests that follow.
  setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
}

TEST_F(lwWebSocketEcho, APeerThatNeverAnswersTheHandshakeTimesOut) {
  server_.Signal(SIGSTOP);  // the kernel still accepts the connection; nobody answers
  lwWebSocket socket;
  socket.SetConnectTimeout(300ms);
  EXPECT_FALSE(socket.Connect(server_.Ws()));
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::ConnectTimeout));
  EXPECT_EQ(socket.ErrorMessage(), "connect timed out: WebSocket handshake not done within 300 ms");
  server_.Signal(SIGCONT);
}

TEST_F(lwWebSocketEcho, OneConnectionPerObject) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  EXPECT_FALSE(socket.Connect(server_.Ws()));
  // The second Connect is refused as a wrong call and must not replace or disturb the open
  // connection, which the 28 bytes sent next confirm.
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::InvalidArgument));
  EXPECT_EQ(socket.send("first connection still works"), 28);
}

// ---- peers that break the protocol ----

using Peer = lwtest::WebSocketPeer;
using Ending = Peer::Ending;

// The bytes go out as they are, so they may hold several frames in a row or a header cut short.
// The ending says what the peer does with the line afterwards.
Peer::Options Sends(std::string bytes, Ending ending = Ending::CloseAfterFrame) {
  Peer::Options options;
  options.after_handshake = std::move(bytes);
  options.ending = ending;
  return options;
}

// Each header in the text needs its own CRLF at the end. The peer holds the line open after
// answering, so a client that waited for the end of the connection or of a body would wait in
// vain.
Peer::Options Answers(std::string status, std::string headers, bool upgrade = true) {
  Peer::Options options;
  options.status = std::move(status);
  options.extra_headers = std::move(headers);
  options.upgrade_headers = upgrade;
  options.ending = Ending::Hold;
  return options;
}

// A frame header with a 64-bit length and no payload yet.
std::string LongFrameHeader(int firstByte, uint64_t length) {
  // The second byte, 127, announces a 64-bit length. Its top bit is clear, meaning no mask, as is
  // right for frames from a server.
  std::string header{static_cast<char>(firstByte), '\x7f'};
  // Most significant byte first: 17 MiB, 0x01100000, goes out as 00 00 00 00 01 10 00 00.
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xff);
  return header;
}

// The close code of a client close frame; -1 for one without a code.
int CloseCodeOf(const Peer::ClientFrame& frame) {
  if (frame.payload.size() < 2) return -1;
  // The code is in network byte order: 0x03 0xE8 gives 1000. Without the casts a signed char of
  // 0xE8 would be negative, and its sign bits would spoil the upper byte.
  return (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
}

TEST(lwWebSocketBadPeer, EachBreachFailsWithItsOwnCauseInTime) {
  // Short waits for the peer's end of the line, and a long connect time-out that no handshake
  // answer may wait out.
  constexpr auto kCloseWait = 300ms;
  constexpr auto kConnectWait = 60s;
  struct Row {
    std::string name;
    Peer::Options peer;
    bool connects;
    lwNetError error;
    std::string cause;  // in ErrorMessage()
    std::chrono::milliseconds within;
  };
  const std::vector<Row> rows = {
      // What the peer sends on an open connection.
      {"invalid UTF-8 in a text frame", Sends(Peer::Frame(1, "bad \xff\xfe text")), true,
       lwNetError::MalformedResponse, "utf8", 5s},
      {"reserved bits set", Sends(Peer::Frame(1, "rsv", 0xF0)), true, lwNetError::MalformedResponse,
       "reserved bits", 5s},
      {"unknown opcode", Sends(Peer::Frame(3, "what")), true, lwNetError::MalformedResponse, "illegal opcode", 5s},
      {"fragmented ping", Sends(Peer::Frame(9, "half", 0x00)), true, lwNetError::MalformedResponse, "fragmented", 5s},
      {"frame over the 16 MiB limit", Sends(LongFrameHeader(0x82, uint64_t{17} << 20)), true,
       lwNetError::BodyTooLarge, "over the limit", 5s},
      {"connection dropped mid-frame", Sends("\x81\x7e\x01", Ending::Drop), true, lwNetError::ReadFailed,
       "dropped the connection", 5s},
      // The same breaches, and the peer then holds the line open: the cause stays the breach.
      {"bad opcode, line held open", Sends(Peer::Frame(3, "what"), Ending::Hold), true,
       lwNetError::MalformedResponse, "illegal opcode", 4s},
      {"bad UTF-8, line held open", Sends(Peer::Frame(1, "\xc3"), Ending::Hold), true,
       lwNetError::MalformedResponse, "utf8", 4s},
      {"too big, line held open", Sends(LongFrameHeader(0x82, uint64_t{17} << 20), Ending::Hold), true,
       lwNetError::BodyTooLarge, "over the limit", 4s},
      // Close codes no peer may send.
      {"close code 5000", Sends(Peer::CloseFrame(5000, "beyond"), Ending::Hold), true,
       lwNetError::MalformedResponse, "close code 5000", 4s},
      {"close code 1005 on the wire", Sends(Peer::CloseFrame(1005), Ending::Hold), true,
       lwNetError::MalformedResponse, "close code 1005, which no peer may send", 4s},
      {"close code 999", Sends(Peer::CloseFrame(999), Ending::Hold), true, lwNetError::MalformedResponse,
       "close code 999, which no peer may send", 4s},
      // Handshake answers the client must refuse.
      {"a subprotocol never offered", Answers("101 Switching Protocols", "Sec-WebSocket-Protocol: chat\r\n"),
       false, lwNetError::ConnectFailed, "Sec-WebSocket-Protocol: chat", 5s},
      {"an extension never offered",
       Answers("101 Switching Protocols", "Sec-WebSocket-Extensions: permessage-deflate\r\n"), false,
       lwNetError::ConnectFailed, "Sec-WebSocket-Extensions: permessage-deflate", 5s},
      {"200 with Upgrade headers, body to the end", Answers("200 OK", ""), false, lwNetError::ConnectFailed,
       "declined the WebSocket upgrade: HTTP 200 OK", 5s},
      {"200 with a body that never comes", Answers("200 OK", "Content-Length: 1000\r\n", false), false,
       lwNetError::ConnectFailed, "declined the WebSocket upgrade: HTTP 200 OK", 5s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Peer peer(row.peer);
    ASSERT_NE(peer.Port(), 0);
    lwWebSocket socket;
    socket.SetCloseTimeout(kCloseWait);
    socket.SetConnectTimeout(kConnectWait);
    const auto started = std::chrono::steady_clock::now();
    auto outcome = std::async(std::launch::async, [&socket, &peer, connects = row.connects]() {
      if (!socket.Connect(peer.Address())) return std::make_tuple(false, socket.ErrorCode(), socket.ErrorMessage());
      lwWebSocket copy = socket;
      const bool got = copy.Recv().has_value();
      return std::make_tuple(got || !connects, copy.ErrorCode(), copy.ErrorMessage());
    });
    ASSERT_TRUE(ReturnsWithin(outcome, 30s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto [unexpected, code, message] = outcome.get();
    EXPECT_FALSE(unexpected) << message;
    EXPECT_EQ(code, Code(row.error)) << message;
    EXPECT_NE(message.find(row.cause), std::string::npos) << message;
    EXPECT_LT(elapsed, row.within) << message;
    if (!row.connects) continue;
    std::optional<std::string> reply;
    EXPECT_FALSE(socket.Ping("", 4000, reply));  // at once: the connection is gone
    EXPECT_EQ(socket.send("x"), -1);
    for (const auto& frame : peer.Frames()) {
      EXPECT_TRUE(frame.masked);
      // The client's own close codes only: no echo of a code that no peer may send.
      if (frame.opcode == 8) {
        const int sent = CloseCodeOf(frame);
        EXPECT_TRUE(sent == -1 || sent == 1000 || sent == 1002 || sent == 1007 || sent == 1009) << sent;
      }
    }
  }
}

// Waits until the peer has recorded `count` client frames (at most 10 s).
std::vector<Peer::ClientFrame> FramesOnceThere(const Peer& peer, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (peer.FrameCount() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return peer.Frames();
}

// The peer's close frame, by its code: the codes a peer may send (RFC 6455 7.4 and the
// registry since, 1014 among them) arrive as an opcode-8 event, and the connection is over for
// the program at once, though this peer keeps its TCP end open; any other code, and a text
// message that ends inside a character, fail the connection with a close frame of the client
// that says why (RFC 6455 7.1.7).
TEST(lwWebSocketBadPeer, CloseCodesArriveOrFailTheConnectionWithTheRightCloseFrame) {
  struct Row {
    std::string name;
    std::string sent;
    int answered;           // the code of the client's close frame
    const char* failsWith;  // in ErrorMessage(); null: the close arrives as an event
    std::string sentLater = {};  // 100 ms later, so the client reads it apart
  };
  std::vector<Row> rows;
  for (const int code : {1000, 1001, 1003, 1007, 1011, 1012, 1013, 1014, 3000, 4999}) {
    // Beast echoes the code; 1014, which it would refuse, is handed on to it as 1000.
    rows.push_back({"close code " + std::to_string(code), Peer::CloseFrame(code, "bye"), code == 1014 ? 1000 : code,
                    nullptr});
  }
  for (const int code : {999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
    rows.push_back({"close code " + std::to_string(code), Peer::CloseFrame(code, "bye"), 1002,
                    "which no peer may send"});
  }
  // The two bytes of the code in two reads.
  const std::string split5000 = Peer::CloseFrame(5000, "bye");
  rows.push_back({"close code 5000", split5000.substr(0, 3), 1002, "which no peer may send", split5000.substr(3)});
  const std::string split1014 = Peer::CloseFrame(1014, "bye");
  rows.push_back({"close code 1014", split1014.substr(0, 3), 1000, nullptr, split1014.substr(3)});
  rows.push_back({"a text message that ends inside a character",
                  Peer::Frame(1, "caf\xc3", 0x00) + Peer::Frame(0, "", 0x80), 1007, "not valid UTF-8"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + (row.sentLater.empty() ? "" : ", split"));
    Peer::Options options = Sends(row.sent, Ending::Hold);
    options.after_pause = row.sentLater;
    Peer peer(options);
    lwWebSocket socket;
    socket.SetCloseTimeout(300ms);  // this peer never ends the TCP connection
    ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
    const auto got = socket.Recv();
    if (row.failsWith) {
      EXPECT_EQ(got, std::nullopt);
      EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::MalformedResponse)) << socket.ErrorMessage();
      EXPECT_NE(socket.ErrorMessage().find(row.failsWith), std::string::npos) << socket.ErrorMessage();
    } else {
      EXPECT_EQ(got, row.name.substr(std::string("close code ").size()) + " bye") << socket.ErrorMessage();
      EXPECT_EQ(socket.OpCode(), lwWebSocket::kClose);
    }
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.send("x"), -1);
    const auto frames = FramesOnceThere(peer, 1);
    ASSERT_EQ(frames.size(), 1u) << "one close frame of the client, nothing else";
    EXPECT_EQ(frames[0].opcode, 8);
    EXPECT_EQ(CloseCodeOf(frames[0]), row.answered);
  }
}

TEST(lwWebSocketBadPeer, TextThatIsNotUtf8IsRefusedBeforeAnythingIsSent) {
  Peer peer(Sends("", Ending::Hold));
  lwWebSocket socket;
  ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
  const std::pair<const char*, std::string> refused[] = {
      {"a byte that starts nothing", "caf\xe9"},
      {"a character cut short", "caf\xc3"},
      {"a surrogate", "\xed\xa0\x80"},
      {"an overlong slash", "\xc0\xaf"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
  };
  for (const auto& [why, text] : refused) {
    SCOPED_TRACE(why);
    EXPECT_EQ(socket.send(text), -1);
    EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::InvalidArgument)) << socket.ErrorMessage();
    EXPECT_NE(socket.ErrorMessage().find("not valid UTF-8"), std::string::npos) << socket.ErrorMessage();
    EXPECT_TRUE(socket.IsConnected());
  }
  // The same bytes go as binary, and the connection took no harm.
  EXPECT_EQ(socket.SendBinary("caf\xe9"), 4) << socket.ErrorMessage();
  EXPECT_EQ(socket.send("caf\xc3\xa9"), 5) << socket.ErrorMessage();
  const auto frames = FramesOnceThere(peer, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, 2);
  EXPECT_EQ(frames[1].opcode, 1);
  EXPECT_EQ(frames[1].payload, "caf\xc3\xa9");
}

TEST(lwWebSocketBadPeer, AMessageOverTheSetLimitEndsTheConnection) {
  Peer peer(Sends(Peer::Frame(1, std::string(300, 'a'))));
  lwWebSocket socket;
  EXPECT_TRUE(socket.SetMessageLimit(200));
  ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
  EXPECT_EQ(socket.Recv(), std::nullopt);
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::BodyTooLarge));
}

TEST(lwWebSocketBadPeer, NoLimitSettingRemovesTheBound) {
  lwWebSocket socket;
  // The values around the allowed range: 0 just below it, one more than the maximum, and the
  // largest 64-bit number, which must not pass as "unlimited".
  for (const uint64_t refused : {uint64_t{0}, lwWebSocket::kMaxMessageLimit + 1, ~uint64_t{0}}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(socket.SetMessageLimit(refused));
    EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::InvalidArgument));
    EXPECT_NE(socket.ErrorMessage().find("a message limit is 1 to"), std::string::npos) << socket.ErrorMessage();
  }
  // The refused 0 left the default of 16 MiB: endless fragments end at it.
  std::string fragments = Peer::Frame(2, std::string(1 << 20, 'f'), 0x00);
  // Opcode 0 continues the message, and no fragment is marked as final. With the first one that
  // makes 17 MiB in pieces of 1 MiB, so the limit is hit only if it counts the whole message and
  // not single frames.
  for (int i = 0; i < 16; ++i) fragments += Peer::Frame(0, std::string(1 << 20, 'f'), 0x00);
  Peer peer(Sends(fragments, Ending::Hold));
  socket.SetCloseTimeout(300ms);
  ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
  EXPECT_EQ(socket.Recv(), std::nullopt);
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::BodyTooLarge)) << socket.ErrorMessage();
}

TEST(lwWebSocketBadPeer, UnaskedPongsAndThePeersCloseAreEvents) {
  Peer peer(Sends(Peer::Frame(10, "surprise") + Peer::Frame(1, "text") + Peer::CloseFrame(1000, "done"),
                  Ending::Hold));
  lwWebSocket socket;
  ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
  // The three frames arrive back to back, and each Recv must hand out exactly one, in the order
  // sent. No ping is waiting here, so the pong goes to Recv.
  EXPECT_EQ(socket.Recv(), "surprise");
  EXPECT_EQ(socket.OpCode(), lwWebSocket::kPong);
  EXPECT_EQ(socket.Recv(), "text");
  EXPECT_EQ(socket.Recv(), "1000 done");
  EXPECT_EQ(socket.OpCode(), lwWebSocket::kClose);
  // At once, though this peer holds the TCP connection open after its close frame.
  EXPECT_EQ(socket.Recv(), std::nullopt);
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::NotConnected));
  EXPECT_EQ(socket.ErrorMessage(), "not connected: the peer closed the connection (1000 done)");
  EXPECT_EQ(socket.send("x"), -1);
}

TEST(lwWebSocketBadPeer, ACloseAnsweredOnAConnectionHeldOpenIsCleanUnlessItsCodeIsForbidden) {
  struct Row {
    int answer;
    bool clean;
  };
  // 4999 is the highest code an application may use, and 5000 the first one beyond it.
  for (const Row row : {Row{1000, true}, Row{4999, true}, Row{5000, false}}) {
    SCOPED_TRACE(row.answer);
    Peer::Options options = Sends("", Ending::AnswerCloseHold);
    options.close_answer = row.answer;
    Peer peer(options);
    lwWebSocket socket;
    ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.close(), row.clean) << socket.ErrorMessage();
    // Done when the answer came, not when the close time-out ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, lwWebSocket::kCloseTimeout);
    EXPECT_EQ(socket.ErrorCode(), row.clean ? 0 : Code(lwNetError::MalformedResponse)) << socket.ErrorMessage();
    const auto frames = peer.Frames();
    // The client sends its close frame and nothing else, not even a second one after a forbidden
    // answer.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 8);
    EXPECT_EQ(CloseCodeOf(frames[0]), 1000);
  }
}

// ---- what goes out ----

TEST(lwWebSocketMasking, MasksOfOneConnectionAndKeysOfManyAreFreshRandomValues) {
  constexpr size_t kFrames = 10000;
  constexpr size_t kConnections = 1000;
  {
    Peer peer(Sends("", Ending::Hold));
    lwWebSocket socket;
    ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
    for (size_t i = 0; i < kFrames; ++i) ASSERT_EQ(socket.send("m"), 1) << socket.ErrorMessage();
    // send() can return before the peer has read the frame, so the test polls until all frames are
    // recorded, for 30 s at most.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (peer.FrameCount() < kFrames && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const auto frames = peer.Frames();
    ASSERT_EQ(frames.size(), kFrames);
    std::set<uint32_t> masks;
    for (const auto& frame : frames) {
      ASSERT_TRUE(frame.masked);
      ASSERT_EQ(frame.payload, "m");
      masks.insert(frame.mask);
    }
    // Masks are 32 random bits, so 10,000 of them share a value about once in 86 runs (the
    // birthday bound); three or more repeats come once in millions. A generator that cycles, as
    // Beast's own does, repeats thousands.
    EXPECT_GE(masks.size(), kFrames - 2);
  }
  // One peer takes all the connections in turn and keeps the handshake key of each, so the keys
  // can be compared afterwards.
  Peer peer(Sends("", Ending::Drop));
  for (size_t i = 0; i < kConnections; ++i) {
    lwWebSocket socket;
    ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
    socket.destroy();
  }
  const auto keys = peer.Keys();
  ASSERT_EQ(keys.size(), kConnections);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), kConnections);
  for (const auto& key : keys) {
    ASSERT_EQ(key.size(), 24u) << key;  // 16 bytes in base64
    // 16 bytes are five groups of three with one byte over; that last byte fills two characters
    // and leaves two for padding.
    EXPECT_TRUE(key.ends_with("==")) << key;
  }
}

// ---- sending to a slow peer ----

// A peer that reads steadily, but slower than a third of the client's send buffer (4 MiB on
// loopback here) in a time-out: once the buffer is full the kernel lets no write of the client
// complete until a third of it is free again, longer than the time-out, though bytes leave all
// the while. Each send must succeed (it returns once its last bytes are in the buffer). A peer
// that reads nothing must fail the send within its time-out, and a margin for the buffers to
// fill.
TEST(lwWebSocketSlowPeer, ASteadyReaderNeverTimesOutASendAndAStalledOneDoes) {
  struct Row {
    size_t rate;  // bytes a second
    std::chrono::milliseconds timeout;
    size_t message;
  };
  for (const Row& row : {Row{1 << 20, 1000ms, size_t{6} << 20}, Row{2 << 20, 400ms, size_t{8} << 20},
                         Row{4 << 20, 200ms, size_t{8} << 20}}) {
    SCOPED_TRACE(std::to_string(row.rate) + " bytes a second, time-out " + std::to_string(row.timeout.count()) + " ms");
    Peer::Options options = Sends("", Ending::ReadSlowly);
    options.read_rate = row.rate;
    options.receive_buffer = 64 * 1024;
    Peer peer(options);
    lwWebSocket socket;
    socket.SetSendTimeout(row.timeout);
    ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
    EXPECT_EQ(socket.SendBinary(std::string(row.message, 'b')), static_cast<int64_t>(row.message))
        << socket.ErrorMessage();
    EXPECT_TRUE(socket.IsConnected());
  }
  Peer::Options options = Sends("", Ending::Stall);
  options.receive_buffer = 64 * 1024;
  Peer peer(options);
  lwWebSocket socket;
  constexpr auto kTimeout = 500ms;
  socket.SetSendTimeout(kTimeout);
  ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(socket.SendBinary(std::string(size_t{16} << 20, 'b')), -1);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, kTimeout);
  EXPECT_LT(elapsed, kTimeout + 2s);
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::SendFailed)) << socket.ErrorMessage();
  EXPECT_FALSE(socket.IsConnected());
}

TEST(lwWebSocketSlowPeer, TheSendTimeOutIsTheLongestWaitWithoutProgress) {
  // 16 MiB takes about four times the send time-out at this rate (beyond what the kernel's
  // buffers take at once), and a peer that reads nothing takes only what the buffers hold.
  constexpr size_t kMessage = size_t{16} << 20;
  constexpr auto kSendWait = 500ms;
  struct Row {
    std::string name;
    Ending ending;
    bool sent;
  };
  for (const Row& row : {Row{"slow but steady", Ending::ReadSlowly, true}, Row{"stops reading", Ending::Stall, false}}) {
    SCOPED_TRACE(row.name);
    Peer::Options options = Sends("", row.ending);
    // At 8 MiB a second the 16 MiB need about 2 s, four times the 500 ms allowed. The small
    // receive buffer keeps the kernel from swallowing much of the message on the peer's behalf.
    options.read_rate = 8 << 20;
    options.receive_buffer = 64 * 1024;
    Peer peer(options);
    lwWebSocket socket;
    socket.SetSendTimeout(kSendWait);
    ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
    const auto result = socket.SendBinary(std::string(kMessage, 'b'));
    if (row.sent) {
      // Succeeds though the whole send outlasts the time-out, because the wait starts again
      // whenever the peer takes some data.
      EXPECT_EQ(result, static_cast<int64_t>(kMessage)) << socket.ErrorMessage();
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (peer.FrameCount() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      const auto frames = peer.Frames();
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].payload.size(), kMessage);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::SendFailed));
      EXPECT_NE(socket.ErrorMessage().find("the peer took no data for 500 ms"), std::string::npos)
          << socket.ErrorMessage();
      // Part of the frame is already on its way, so no other frame could follow it on this
      // connection; the failed send has to end it.
      EXPECT_FALSE(socket.IsConnected());
    }
  }
}

}  // namespace
