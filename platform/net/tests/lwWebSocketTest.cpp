// lwWebSocket against the sandbox echo server (ws and wss) and against scripted peers that send
// what a real server would not: bad UTF-8, broken frames, oversized messages, a dropped line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <thread>

#include "lwNetError.h"
#include "lwPeerProcess.h"
#include "lwSSLContext.h"
#include "lwTestKit.h"
#include "lwWebSocket.h"

using namespace std::chrono_literals;

namespace {

int Code(lwNetError error) { return static_cast<int>(error); }

// Waits for a call made on another thread; a deadline instead of a hang when it never returns.
template <class T>
bool ReturnsWithin(std::future<T>& result, std::chrono::seconds wait = 15s) {
  return result.wait_for(wait) == std::future_status::ready;
}

using lwtest::EchoServer;  // the sandbox echo server on free loopback ports, ws and wss

class lwWebSocketEcho : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1); }
  void SetUp() override { ASSERT_TRUE(server_.Started()); }

  void Connect(lwWebSocket& socket, const std::string& address) {
    ASSERT_TRUE(socket.Connect(address)) << socket.ErrorMessage() << " | " << socket.ErrorSource();
  }

  EchoServer server_;
};

TEST_F(lwWebSocketEcho, TextAndBinaryMessagesComeBackOverWsAndWss) {
  const std::string big(1 << 20, 'x');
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
      EXPECT_EQ(socket.GetCurrentCipher(true), "");
    }
    struct Message {
      std::string data;
      bool text;
    };
    for (const Message& message : {Message{"hello", true}, Message{"gr\xc3\xbc\xc3\x9f" "e", true},
                                   Message{"", true}, Message{binary, false}, Message{big, true}}) {
      const int64_t sent = message.text ? socket.send(message.data) : socket.SendBinary(message.data);
      ASSERT_EQ(sent, static_cast<int64_t>(message.data.size())) << socket.ErrorMessage();
      const auto echoed = socket.Recv();
      ASSERT_TRUE(echoed.has_value()) << socket.ErrorMessage();
      EXPECT_EQ(*echoed, message.data);
      EXPECT_EQ(socket.OpCode(), message.text ? lwWebSocket::kText : lwWebSocket::kBinary);
    }
    EXPECT_TRUE(socket.close()) << socket.ErrorMessage();
  }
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
  ASSERT_TRUE(socket.Ping("are you there", 4000, reply)) << socket.ErrorMessage();
  EXPECT_EQ(reply, "are you there");
  ASSERT_TRUE(socket.Ping("", 4000, reply)) << socket.ErrorMessage();
  EXPECT_EQ(reply, std::optional<std::string>(""));  // present, and empty
  EXPECT_FALSE(socket.Ping(std::string(126, 'p'), 4000, reply));
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::InvalidArgument));

  // The pong answered the ping: Recv does not report it again.
  socket.SetBlockingMode(false);
  EXPECT_EQ(socket.send("after pings"), 11);
  EXPECT_EQ(socket.Recv(), "after pings");
  EXPECT_EQ(socket.OpCode(), lwWebSocket::kText);
}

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
  do data = socket.Recv();
  while (data && socket.OpCode() == lwWebSocket::kPing);
  EXPECT_EQ(data, "still here");
}

TEST_F(lwWebSocketEcho, NonBlockingRecvReturnsNothingWithoutAnError) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  socket.SetBlockingMode(false);
  EXPECT_EQ(socket.Recv(), std::nullopt);
  EXPECT_EQ(socket.ErrorCode(), 0);
  EXPECT_EQ(socket.OpCode(), std::nullopt);
  EXPECT_TRUE(socket.IsConnected());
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
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::NotConnected));
  EXPECT_NE(socket.ErrorMessage().find("close()"), std::string::npos) << socket.ErrorMessage();
  std::optional<std::string> reply = "untouched";
  EXPECT_FALSE(socket.Ping("", 4000, reply));
  EXPECT_EQ(reply, "untouched");
  EXPECT_EQ(socket.send("too late"), -1);
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::SendFailed));
  EXPECT_FALSE(socket.close());
}

TEST_F(lwWebSocketEcho, ThePeersCloseArrivesAsOpcode8ThenCallsFail) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  server_.Signal(SIGUSR2);  // the server closes with 1001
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
  auto received = std::async(std::launch::async, [copy = socket]() mutable {
    auto data = copy.Recv();
    return std::make_pair(data, copy.ErrorCode());
  });
  server_.Signal(SIGUSR1);  // the server drops every connection without a close frame
  ASSERT_TRUE(ReturnsWithin(received));
  const auto [data, code] = received.get();
  EXPECT_EQ(data, std::nullopt);
  EXPECT_EQ(code, Code(lwNetError::ReadFailed));
}

TEST_F(lwWebSocketEcho, APeerThatStopsAnsweringFailsThePingAndLeavesTheReply) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  server_.Signal(SIGSTOP);
  std::optional<std::string> reply = "before";
  EXPECT_FALSE(socket.Ping("", 300, reply));
  EXPECT_EQ(reply, "before");
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::ReadTimeout));
  EXPECT_EQ(socket.ErrorMessage(), "read timed out: no pong within 300 ms");
  server_.Signal(SIGCONT);
}

// ---- two threads on one connection ----

TEST_F(lwWebSocketEcho, SendFromOneThreadWhileAnotherWaitsInRecvAndPing) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  auto received = std::async(std::launch::async, [copy = socket]() mutable { return copy.Recv(); });
  auto pinged = std::async(std::launch::async, [copy = socket]() mutable {
    std::optional<std::string> reply;
    return copy.Ping("from the pinger", 10000, reply) ? reply : std::nullopt;
  });
  for (int i = 0; i < 20; ++i) ASSERT_EQ(socket.send("message " + std::to_string(i)), 9 + (i > 9));
  ASSERT_TRUE(ReturnsWithin(received));
  EXPECT_EQ(received.get(), "message 0");
  ASSERT_TRUE(ReturnsWithin(pinged));
  EXPECT_EQ(pinged.get(), "from the pinger");
  for (int i = 1; i < 20; ++i) EXPECT_EQ(socket.Recv(), "message " + std::to_string(i));
}

TEST_F(lwWebSocketEcho, CloseFromOneThreadEndsTheOthersRecvAndPingAtOnce) {
  lwWebSocket socket;
  Connect(socket, server_.Ws());
  auto received = std::async(std::launch::async, [copy = socket]() mutable {
    auto data = copy.Recv();  // blocking mode: no wait of its own
    return std::make_pair(data, copy.ErrorCode());
  });
  std::this_thread::yield();
  EXPECT_TRUE(socket.close()) << socket.ErrorMessage();
  ASSERT_TRUE(ReturnsWithin(received));
  EXPECT_EQ(received.get(), std::make_pair(std::optional<std::string>(), Code(lwNetError::NotConnected)));

  // A ping waiting for a peer that does not answer ends as soon as another thread closes.
  lwWebSocket second;
  Connect(second, server_.Ws());
  server_.Signal(SIGSTOP);
  std::promise<void> pingStarted;
  auto pinged = std::async(std::launch::async, [copy = second, &pingStarted]() mutable {
    std::optional<std::string> reply;
    pingStarted.set_value();
    return copy.Ping("", 60000, reply);
  });
  pingStarted.get_future().wait();
  EXPECT_FALSE(second.close());  // the stopped peer cannot answer; Beast gives up in time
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
    std::promise<void> waiting;
    auto result = std::async(std::launch::async, [copy = *socket, inPing, &waiting]() mutable {
      waiting.set_value();
      std::optional<std::string> reply;
      const bool got = inPing ? copy.Ping("never answered in time", 60000, reply) : copy.Recv().has_value();
      // The connection is released, yet the copy and its error triple are still there.
      return std::make_tuple(got, copy.ErrorCode(), copy.IsConnected());
    });
    waiting.get_future().wait();
    socket->destroy();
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
  EXPECT_FALSE(copy.Terminated);
  copy.Terminated = true;
  EXPECT_TRUE(socket.Terminated);
}

// ---- connecting ----

TEST_F(lwWebSocketEcho, ConnectFailuresSayWhatFailed) {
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

  auto trusting = lwSSLContext::New(lwSSLContext::kTlsClient);
  ASSERT_TRUE(trusting->LoadVerifyFile(lwtest::CaFile()));
  lwWebSocket verified;
  verified.SetSSLContext(trusting);
  EXPECT_TRUE(verified.Connect(server_.Wss())) << verified.ErrorMessage();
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
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::InvalidArgument));
  EXPECT_EQ(socket.send("first connection still works"), 28);
}

// ---- peers that break the protocol ----

// A WebSocket server on a free loopback port that completes one handshake and then sends the
// given bytes as they are. Then it drops the connection, or closes it once the client has sent
// something (its close frame), or holds it open and reads whatever comes.
class ScriptedPeer {
 public:
  enum Ending { kDrop, kCloseAfterReply, kHold };
  ScriptedPeer(std::string afterHandshake, Ending ending = kCloseAfterReply)
      : bytes_(std::move(afterHandshake)), ending_(ending) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string Address() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/echo"; }

  // One unmasked frame as a server sends it.
  static std::string Frame(int opcode, const std::string& payload, int firstByteExtra = 0x80) {
    std::string frame(1, static_cast<char>(firstByteExtra | opcode));
    if (payload.size() < 126) {
      frame += static_cast<char>(payload.size());
    } else {
      frame += static_cast<char>(126);
      frame += static_cast<char>(payload.size() >> 8);
      frame += static_cast<char>(payload.size() & 0xff);
    }
    return frame + payload;
  }

 private:
  static std::string AcceptKey(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char encoded[64] = {};
    EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return reinterpret_cast<char*>(encoded);
  }

  bool WaitReadable(int fd) {
    while (!stop_) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    if (!WaitReadable(listener_)) return;
    const int client = ::accept(listener_, nullptr, nullptr);
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 && WaitReadable(client)) {
      const ssize_t got = ::read(client, chunk, sizeof(chunk));
      if (got <= 0) break;
      request.append(chunk, static_cast<size_t>(got));
    }
    const std::string marker = "Sec-WebSocket-Key: ";
    const auto at = request.find(marker);
    const std::string key =
        at == std::string::npos ? "" : request.substr(at + marker.size(), request.find("\r\n", at) - at - marker.size());
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + AcceptKey(key) + "\r\n\r\n";
    (void)!::write(client, reply.data(), reply.size());
    (void)!::write(client, bytes_.data(), bytes_.size());
    if (ending_ == kCloseAfterReply && WaitReadable(client)) (void)!::read(client, chunk, sizeof(chunk));
    if (ending_ == kHold) {
      while (WaitReadable(client) && ::read(client, chunk, sizeof(chunk)) > 0) {
      }
    }
    ::close(client);
  }

  std::string bytes_;
  Ending ending_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(lwWebSocketBadPeer, EachBreachEndsTheWaitingCallCleanly) {
  std::string oversized = "\x82\x7f";  // binary, 64-bit length of 17 MiB, and no more
  for (int shift = 56; shift >= 0; shift -= 8) oversized += static_cast<char>((uint64_t{17} << 20) >> shift);
  struct Case {
    std::string name;
    std::string bytes;
    ScriptedPeer::Ending ending;
    lwNetError error;
  };
  using Peer = ScriptedPeer;
  const std::vector<Case> cases = {
      {"invalid UTF-8 in a text frame", Peer::Frame(1, "bad \xff\xfe text"), Peer::kCloseAfterReply,
       lwNetError::MalformedResponse},
      {"reserved bits set", Peer::Frame(1, "rsv", 0xF0), Peer::kCloseAfterReply, lwNetError::MalformedResponse},
      {"unknown opcode", Peer::Frame(3, "what"), Peer::kCloseAfterReply, lwNetError::MalformedResponse},
      {"fragmented ping", Peer::Frame(9, "half", 0x00), Peer::kCloseAfterReply, lwNetError::MalformedResponse},
      {"frame over the 16 MiB limit", oversized, Peer::kCloseAfterReply, lwNetError::BodyTooLarge},
      {"connection dropped mid-frame", "\x81\x7e\x01", Peer::kDrop, lwNetError::ReadFailed},
      // Beast would wait for this peer's end of the connection for ever; the library does not.
      {"bad frame, then the line held open", Peer::Frame(3, "what"), Peer::kHold, lwNetError::ReadTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.bytes, c.ending);
    lwWebSocket socket;
    ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
    auto received = std::async(std::launch::async, [copy = socket]() mutable {
      auto data = copy.Recv();
      return std::make_tuple(data, copy.ErrorCode(), copy.ErrorMessage());
    });
    ASSERT_TRUE(ReturnsWithin(received));
    const auto [data, code, message] = received.get();
    EXPECT_EQ(data, std::nullopt);
    EXPECT_EQ(code, Code(c.error)) << message;
    EXPECT_FALSE(message.empty());
    std::optional<std::string> reply;
    EXPECT_FALSE(socket.Ping("", 4000, reply));  // at once: the connection is gone
    EXPECT_EQ(socket.send("x"), -1);
  }
}

TEST(lwWebSocketBadPeer, AMessageOverTheSetLimitEndsTheConnection) {
  ScriptedPeer peer(ScriptedPeer::Frame(1, std::string(300, 'a')));
  lwWebSocket socket;
  socket.SetMessageLimit(200);
  ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
  EXPECT_EQ(socket.Recv(), std::nullopt);
  EXPECT_EQ(socket.ErrorCode(), Code(lwNetError::BodyTooLarge));
}

TEST(lwWebSocketBadPeer, UnaskedPongsAndThePeersCloseAreEvents) {
  ScriptedPeer peer(ScriptedPeer::Frame(10, "surprise") + ScriptedPeer::Frame(1, "text") +
                        ScriptedPeer::Frame(8, std::string("\x03\xe8", 2) + "done"),
                    ScriptedPeer::kHold);
  lwWebSocket socket;
  ASSERT_TRUE(socket.Connect(peer.Address())) << socket.ErrorMessage();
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

}  // namespace
