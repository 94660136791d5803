// lwFTPClient against scripted peers: the replies and data connections a real server would not
// produce (malformed, endless, broken, stalled, aimed elsewhere), each ending in a clear error
// within its time-out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lwFTPClient.h"
#include "lwFTPTestSupport.h"
#include "lwLinePeer.h"
#include "lwLoopbackListener.h"
#include "lwNetError.h"
#include "lwWaitFor.h"

namespace {

using namespace std::chrono_literals;
using Peer = lwtest::LinePeer;
using lwftptest::ProgressLog;
using lwftptest::ReadWhole;
using lwftptest::WorkingDir;
using lwftptest::WriteWhole;

int Code(lwNetError error) { return static_cast<int>(error); }

std::string Url(const Peer& peer) { return "ftp://" + peer.Address(); }

// The greeting and an anonymous login on a server without features.
std::vector<Peer::Step> LoginSteps() {
  return {Peer::Send("220 ready"),        Peer::Expect("USER anonymous"), Peer::Send("331 password"),
          Peer::Expect("PASS "),          Peer::Send("230 in"),           Peer::Expect("TYPE I"),
          Peer::Send("200 binary"),       Peer::Expect("FEAT"),           Peer::Send("500 unknown")};
}

std::vector<Peer::Step> Then(std::vector<Peer::Step> first, const std::vector<Peer::Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST(FTPPeer, GreetingsAndRepliesOutsideTheRules) {
  std::vector<Peer::Step> endlessReply = {Peer::Send("220-start")};
  for (int i = 0; i < 250; ++i) endlessReply.push_back(Peer::Send("more"));
  const struct {
    const char* why;
    std::vector<Peer::Step> script;
    bool connects;
    int code;
    const char* inMessage;
  } cases[] = {
      {"malformed greeting", {Peer::Send("HELLO there")}, false, Code(lwNetError::MalformedResponse), "HELLO"},
      {"endless line", {Peer::SendRaw(std::string(20000, 'a'))}, false, Code(lwNetError::LineTooLong), "8192"},
      {"endless multi-line reply", endlessReply, false, Code(lwNetError::MalformedResponse), "200 lines"},
      {"multi-line greeting", {Peer::Send("220-Welcome"), Peer::Send("220-to the test"), Peer::Send("220 ready")},
       true, 0, ""},
      {"wait, then ready", {Peer::Send("120 in a moment"), Peer::Send("220 ready")}, true, 0, ""},
      {"busy", {Peer::Send("421 Too many users")}, false, 421, "421 Too many users"},
      // SendRaw("") waits for the client's connection, so that Drop and Reset have one to end.
      {"closed at once", {Peer::SendRaw(""), Peer::Drop()}, false, Code(lwNetError::ClosedEarly), ""},
      {"reset at once", {Peer::SendRaw(""), Peer::Reset()}, false, Code(lwNetError::ClosedEarly), ""},
      {"greeting too late", {Peer::Delay(3s), Peer::Send("220 late")}, false, Code(lwNetError::ReadTimeout), ""},
      {"AUTH TLS refused", {Peer::Send("220 ready"), Peer::Expect("AUTH TLS"), Peer::Send("534 no TLS here")},
       false, 534, "534 no TLS here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Peer peer(c.script);
    lwFTPClient ftp;
    ftp.SetConnectTimeout(500ms);
    const bool tls = std::string(c.why) == "AUTH TLS refused";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ftp.Connect((tls ? "ftps://" : "ftp://") + peer.Address()), c.connects) << ftp.ErrorMessage();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a hang guard";
    EXPECT_EQ(ftp.ErrorCode(), c.code) << ftp.ErrorMessage();
    EXPECT_NE(ftp.ErrorMessage().find(c.inMessage), std::string::npos) << ftp.ErrorMessage();
  }
}

TEST(FTPPeer, CommandArgumentsCannotCarryASecondCommand) {
  Peer peer(Then(LoginSteps(), {Peer::Expect("MKD plain"), Peer::Send("257 \"plain\" made")}));
  lwFTPClient ftp;
  ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.CreateDirectory("a\r\nDELE x"));
  EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::InvalidArgument));
  EXPECT_FALSE(ftp.RenameFile("a", std::string("b\0c", 3)));
  EXPECT_TRUE(ftp.CreateDirectory("plain")) << ftp.ErrorMessage() << "the session goes on";
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  for (const std::string& line : peer.Received()) EXPECT_EQ(line.find("DELE"), std::string::npos) << line;
}

TEST(FTPPeer, AnEndlessReplyMidSessionClosesTheSession) {
  std::vector<Peer::Step> script = Then(LoginSteps(), {Peer::Expect("PWD"), Peer::Send("257-\"/\"")});
  for (int i = 0; i < 300; ++i) script.push_back(Peer::Send("257-more"));
  Peer peer(script);
  lwFTPClient ftp;
  ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.GetCurrentDirectory().has_value());
  EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::MalformedResponse)) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.SetCurrentDirectory());
  EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::NotConnected));
}

// A data port for passive mode, played by the test: what it does once the client connects.
class DataPeer {
 public:
  enum class Act { SendThenReset, Stall, SendThenClose };
  // Once the client connects, waits until `ready` holds (polled, at most 10 s), then acts.
  DataPeer(Act act, std::string bytes, std::function<bool()> ready = [] { return true; }) {
    thread_ = std::thread([this, act, bytes, ready] {
      const int fd = listener_.Accept(10s);
      if (fd < 0) return;
      accepted_ = true;
      lwtest::WaitFor(ready, 10s);
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (act == Act::Stall) {
        listener_.Accept(5s);  // holds the connection open until the test ends it
      } else if (act == Act::SendThenReset) {
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      ::close(fd);
    });
  }
  ~DataPeer() {
    listener_.Shutdown();
    thread_.join();
  }
  int Port() const { return listener_.Port(); }
  bool Accepted() const { return accepted_; }
  std::string Epsv() const { return "229 Entering Extended Passive Mode (|||" + std::to_string(Port()) + "|)"; }

 private:
  lwtest::LoopbackListener listener_;
  std::thread thread_;
  std::atomic<bool> accepted_{false};
};

TEST(FTPPeer, ADataConnectionThatBreaksLeavesTheLocalFileAsItWas) {
  WorkingDir dir;
  WriteWhole("keep.bin", "the old contents");
  std::unique_ptr<Peer> peer;
  // The reset comes once the client has asked for the file, as it would mid-transfer.
  DataPeer data(DataPeer::Act::SendThenReset, std::string(1000, 'x'), [&] {
    if (!peer) return false;
    const auto lines = peer->Received();
    return !lines.empty() && lines.back().starts_with("RETR");
  });
  peer = std::make_unique<Peer>(Then(LoginSteps(), {Peer::Expect("EPSV"), Peer::Send(data.Epsv()), Peer::Expect("RETR keep.bin"),
                                Peer::Send("150 here it comes"), Peer::Send("426 Connection lost")}));
  lwFTPClient ftp;
  ftp.PassiveMode = true;
  ASSERT_TRUE(ftp.Connect(Url(*peer)) && ftp.Login()) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.GetFile("keep.bin"));
  EXPECT_EQ(ftp.ErrorCode(), 426) << ftp.ErrorMessage();
  EXPECT_EQ(ftp.ErrorMessage(), "426 Connection lost");
  EXPECT_EQ(ReadWhole("keep.bin"), "the old contents");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.bin"});
}

TEST(FTPPeer, ADataConnectionThatStallsEndsWithinTheReceiveTimeOut) {
  WorkingDir dir;
  DataPeer data(DataPeer::Act::Stall, "some");
  Peer peer(Then(LoginSteps(), {Peer::Expect("EPSV"), Peer::Send(data.Epsv()), Peer::Expect("RETR slow.bin"),
                                Peer::Send("150 here it comes")}));
  lwFTPClient ftp;
  ftp.PassiveMode = true;
  ASSERT_TRUE(ftp.RecvTimeout(300));
  ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ftp.GetFile("slow.bin"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "a hang guard";
  EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::ReadTimeout)) << ftp.ErrorMessage();
  EXPECT_TRUE(dir.Names().empty());
}

TEST(FTPPeer, AnUploadTheServerStopsTakingEndsWithinTheSendTimeOut) {
  WorkingDir dir;
  WriteWhole("big.bin", std::string(64 * 1024 * 1024, 'u'));  // more than the sockets buffer
  DataPeer data(DataPeer::Act::Stall, "");
  Peer peer(Then(LoginSteps(), {Peer::Expect("EPSV"), Peer::Send(data.Epsv()), Peer::Expect("STOR big.bin"),
                                Peer::Send("150 send it")}));
  lwFTPClient ftp;
  ProgressLog progress;
  progress.Attach(ftp);
  ftp.PassiveMode = true;
  ASSERT_TRUE(ftp.SendTimeout(300));
  ASSERT_TRUE(ftp.RecvTimeout(300));
  ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ftp.PutFile(dir.Path() + "/big.bin", "big.bin"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "a hang guard";
  EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::SendFailed)) << ftp.ErrorMessage();
  EXPECT_TRUE(progress.Has(lwFTPClient::kFailure, ftp.ErrorMessage()));
  EXPECT_FALSE(progress.Has(lwFTPClient::kTransferDone));
}

TEST(FTPPeer, PasvAfterARefusedEpsvConnectsToTheControlPeerWhateverTheReplyNames) {
  DataPeer data(DataPeer::Act::SendThenClose, "drwxr-xr-x 2 u g 4096 Dec 18 13:06 TEST\r\n");
  const int port = data.Port();
  const std::string pasv = "227 Entering Passive Mode (10,1,2,3," + std::to_string(port / 256) + "," +
                           std::to_string(port % 256) + ")";
  Peer peer(Then(LoginSteps(), {Peer::Expect("EPSV"), Peer::Send("502 not here"), Peer::Expect("PASV"),
                                Peer::Send(pasv), Peer::Expect("LIST"), Peer::Send("150 listing"),
                                Peer::Send("226 done")}));
  lwFTPClient ftp;
  ftp.PassiveMode = true;
  ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
  const auto listing = ftp.Directory();
  ASSERT_TRUE(listing.has_value()) << ftp.ErrorMessage();
  EXPECT_EQ(*listing, std::vector<std::string>{"drwxr-xr-x 2 u g 4096 Dec 18 13:06 TEST"});
  EXPECT_TRUE(data.Accepted()) << "the data connection went to 127.0.0.1, not 10.1.2.3";
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
}

TEST(FTPPeer, MalformedPassiveRepliesFailWithoutAConnection) {
  for (const char* reply : {"229 Entering Extended Passive Mode (|||0|)", "229 whatever", "227 no numbers"}) {
    SCOPED_TRACE(reply);
    const bool epsv = std::string(reply).starts_with("229");
    std::vector<Peer::Step> steps = {Peer::Expect("EPSV")};
    if (!epsv) {
      steps.push_back(Peer::Send("500 unknown"));
      steps.push_back(Peer::Expect("PASV"));
    }
    steps.push_back(Peer::Send(reply));
    Peer peer(Then(LoginSteps(), steps));
    lwFTPClient ftp;
    ftp.PassiveMode = true;
    ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
    EXPECT_FALSE(ftp.Directory().has_value());
    EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::MalformedResponse)) << ftp.ErrorMessage();
  }
}

TEST(FTPPeer, ACompletionReplyWithoutADataConnectionIsAnEmptyListing) {
  Peer peer(Then(LoginSteps(), {Peer::Expect("EPRT |1|127.0.0.1|"), Peer::Send("200 ok"),
                                Peer::Expect("LIST"), Peer::Send("226 nothing to list")}));
  lwFTPClient ftp;
  ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
  const auto listing = ftp.Directory();
  ASSERT_TRUE(listing.has_value()) << ftp.ErrorMessage();
  EXPECT_TRUE(listing->empty());
}

TEST(FTPPeer, ActiveModeWaitsForTheServerOnlyWithinTheTimeOut) {
  Peer peer(Then(LoginSteps(), {Peer::Expect("EPRT |1|127.0.0.1|"), Peer::Send("200 ok"),
                                Peer::Expect("LIST"), Peer::Send("150 connecting")}));
  lwFTPClient ftp;
  ASSERT_TRUE(ftp.RecvTimeout(300));
  ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.Directory().has_value());
  EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::ConnectTimeout)) << ftp.ErrorMessage();
}

}  // namespace
