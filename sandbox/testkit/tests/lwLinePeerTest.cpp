// LinePeer against a plain socket client: each kind of step, and each way a script fails.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lwLinePeer.h"
#include "lwWaitFor.h"

namespace {

using namespace std::chrono_literals;
using Peer = lwtest::LinePeer;

// The client side: a connected socket with a receive deadline.
class Client {
 public:
  explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A peer that hangs makes recv fail with EAGAIN after 20 seconds, so Read returns what it has
    // instead of blocking the test run.
    timeval wait{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads until `size` bytes came or the stream ended; errno_ says how it ended.
  std::string Read(std::size_t size) {
    std::string bytes;
    char block[4096];
    while (bytes.size() < size) {
      // Asking for no more than is still missing leaves later bytes in the socket for the next
      // Read, so a test can take a dialog apart line by line.
      ssize_t got = recv(fd_, block, std::min(sizeof block, size - bytes.size()), 0);
      if (got <= 0) {
        // errno is saved at once, before another call can overwrite it; a recv of 0 is the peer's
        // orderly end and is stored as 0.
        end_error_ = got < 0 ? errno : 0;
        break;
      }
      bytes.append(block, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  int EndError() const { return end_error_; }  // 0 for an orderly close, ECONNRESET for a reset

 private:
  int fd_;
  bool connected_ = false;
  // Stays -1 until a Read meets the end of the stream. A Read that got its full size leaves it
  // alone, so a check for 0 cannot pass by accident.
  int end_error_ = -1;
};

TEST(LinePeer, PlaysADialogAndRecordsTheLines) {
  Peer peer({Peer::Send("220 ready"), Peer::Expect("USER "), Peer::Send("331 password"),
             Peer::ExpectAny(), Peer::Delay(20ms), Peer::SendRaw("230-a\r\n230 b\r\n")});
  ASSERT_NE(peer.Port(), 0);
  Client client(peer.Port());
  ASSERT_TRUE(client.Connected());
  // Send adds the line end itself: 9 bytes of text and CRLF make 11. SendRaw's text carries its
  // own line ends, 7 + 7 = 14 bytes below.
  EXPECT_EQ(client.Read(11), "220 ready\r\n");
  client.Send("USER anonymous\r\n");
  EXPECT_EQ(client.Read(14), "331 password\r\n");
  client.Send("PASS x\n");  // a bare LF ends a line too
  EXPECT_EQ(client.Read(14), "230-a\r\n230 b\r\n");
  EXPECT_TRUE(peer.WaitDone()) << peer.Failure();
  // Lines after the script are still recorded.
  client.Send("QUIT\r\n");
  client.Send("partial");  // no line yet
  const std::vector<std::string> expected{"USER anonymous", "PASS x", "QUIT"};
  // The peer may record the last line a little after the client's send returns. The result is
  // ignored because the comparison below prints both lists on a failure.
  lwtest::WaitFor([&] { return peer.Received() == expected; });
  EXPECT_EQ(peer.Received(), expected);
  EXPECT_EQ(peer.Connections(), 1);
}

TEST(LinePeer, ReportsTheStepThatDidNotMatch) {
  Peer peer({Peer::Send("220 ready"), Peer::Expect("USER "), Peer::Send("never sent")});
  Client client(peer.Port());
  client.Send("PASS secret\r\n");
  EXPECT_FALSE(peer.WaitDone());
  // Steps count from 1, so the Expect behind the greeting is step 2, and the line is quoted
  // without its CRLF.
  EXPECT_EQ(peer.Failure(), "step 2 (Expect \"USER \"): received \"PASS secret\"");
  // 100 is more than the peer sends, so Read goes on to the end of the stream and sets what
  // EndError reports.
  EXPECT_EQ(client.Read(100), "220 ready\r\n") << "nothing after the failed step";
  EXPECT_EQ(client.EndError(), 0) << "the peer closes after a failed step";
}

TEST(LinePeer, ReportsAClientThatHangsUpOrStaysSilent) {
  {
    Peer peer({Peer::Expect("QUIT")});
    {
      // The inner scope closes the socket with "QU" still unterminated, so the peer meets the end
      // of the stream before a whole line.
      Client client(peer.Port());
      client.Send("QU");
    }
    EXPECT_FALSE(peer.WaitDone());
    EXPECT_EQ(peer.Failure(), "step 1 (Expect \"QUIT\"): the client closed the connection");
  }
  {
    Peer peer({Peer::ExpectAny()}, {.step_wait = 100ms});
    Client client(peer.Port());
    EXPECT_FALSE(peer.WaitDone());
    EXPECT_EQ(peer.Failure(), "step 1 (ExpectAny): no line within 100 ms");
  }
  {
    Peer peer({Peer::Send("220 ready")}, {.step_wait = 100ms});
    EXPECT_FALSE(peer.WaitDone());
    EXPECT_EQ(peer.Failure(), "step 1 (Send \"220 ready\"): no connection within 100 ms");
  }
}

TEST(LinePeer, DropClosesAndResetAbortsThenTheNextConnectionGoesOn) {
  Peer peer({Peer::Send("421 bye"), Peer::Drop(), Peer::Send("220 again"), Peer::Reset()});
  {
    Client first(peer.Port());
    EXPECT_EQ(first.Read(100), "421 bye\r\n");
    EXPECT_EQ(first.EndError(), 0) << "an orderly close";
  }
  Client second(peer.Port());
  EXPECT_EQ(second.Read(100), "220 again\r\n");
  // Read first collects the 11 bytes of the greeting, then a further recv fails with the reset.
  EXPECT_EQ(second.EndError(), ECONNRESET);
  EXPECT_TRUE(peer.WaitDone()) << peer.Failure();
  EXPECT_EQ(peer.Connections(), 2);
}

TEST(LinePeer, AnOverlongLineFailsTheScript) {
  Peer peer({Peer::ExpectAny()}, {.line_limit = 16});
  Client client(peer.Port());
  // 64 bytes without a line end exceed the limit of 16, so the step fails without one ever
  // arriving.
  client.Send(std::string(64, 'x'));
  EXPECT_FALSE(peer.WaitDone());
  EXPECT_EQ(peer.Failure(), "step 1 (ExpectAny): a line longer than 16 bytes");
}

TEST(LinePeer, WaitDoneHasADeadline) {
  Peer peer({Peer::Delay(10s)});
  // The 50 ms limit this call and not the script, whose 10 second delay is still running when it
  // returns false.
  EXPECT_FALSE(peer.WaitDone(50ms));
  EXPECT_EQ(peer.Failure(), "the script had not ended within 50 ms");
  // The destructor ends the delay at once.
}

}  // namespace
