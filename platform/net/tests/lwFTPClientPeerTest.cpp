// lwFTPClient against scripted peers: the replies and data connections a real server would not
// produce (malformed, endless, broken, stalled, aimed elsewhere), each ending in a clear error
// within its time-out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "lwFTPServers.h"
#include "lwNetError.h"
#include "lwPeerProcess.h"
#include "lwTestKit.h"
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

// The greeting and an anonymous login on a server without features (or offering SIZE).
std::vector<Peer::Step> LoginSteps(bool offersSize = false) {
  std::vector<Peer::Step> steps = {
      Peer::Send("220 ready"),  Peer::Expect("USER anonymous"), Peer::Send("331 password"),
      Peer::Expect("PASS "),    Peer::Send("230 in"),           Peer::Expect("TYPE I"),
      Peer::Send("200 binary"), Peer::Expect("FEAT")};
  if (offersSize) {
    steps.push_back(Peer::Send("211-Features:"));
    steps.push_back(Peer::Send(" SIZE"));
    steps.push_back(Peer::Send("211 End"));
  } else {
    steps.push_back(Peer::Send("500 unknown"));
  }
  return steps;
}

// GetFile asks for the size first, whatever FEAT said; the answer given.
std::vector<Peer::Step> SizeSteps(const std::string& name, const std::string& answer = "502 not here") {
  return {Peer::Expect("SIZE " + name), Peer::Send(answer)};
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
  WorkingDir dir;
  WriteWhole("local.bin", "bytes");
  Peer peer(Then(LoginSteps(), {Peer::Expect("MKD plain"), Peer::Send("257 \"plain\" made")}));
  lwFTPClient ftp;
  ftp.PassiveMode = true;
  ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
  const std::string injected = "a\r\nDELE x";
  const std::string withNul("b\0c", 3);
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"CreateDirectory", [&] { return ftp.CreateDirectory(injected); }},
      {"RenameFile to", [&] { return ftp.RenameFile("a", withNul); }},
      {"RenameFile from", [&] { return ftp.RenameFile(injected, "b"); }},
      {"GetFile", [&] { return ftp.GetFile("x\nDELE x"); }},
      {"PutFile", [&] { return ftp.PutFile(dir.Path() + "/local.bin", injected); }},
      {"Login", [&] { return ftp.Login(injected); }},
      {"Login password", [&] { return ftp.Login("u", injected); }},
      {"DeleteFile", [&] { return ftp.DeleteFile(withNul); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call());
    EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::InvalidArgument)) << ftp.ErrorMessage();
  }
  EXPECT_TRUE(ftp.CreateDirectory("plain")) << ftp.ErrorMessage() << "the session goes on";
  ASSERT_TRUE(peer.WaitDone()) << peer.Failure();
  const auto received = peer.Received();
  EXPECT_EQ(received.back(), "MKD plain") << "nothing at all was sent for the refused calls";
  for (const std::string& line : received) EXPECT_EQ(line.find("DELE"), std::string::npos) << line;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"local.bin"});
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
  peer = std::make_unique<Peer>(Then(Then(LoginSteps(), SizeSteps("keep.bin")),
                                     {Peer::Expect("EPSV"), Peer::Send(data.Epsv()), Peer::Expect("RETR keep.bin"),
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
  Peer peer(Then(Then(LoginSteps(), SizeSteps("slow.bin")),
                 {Peer::Expect("EPSV"), Peer::Send(data.Epsv()), Peer::Expect("RETR slow.bin"),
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

// Each row: what the server does with RETR, and what stays on the local disk. Only a download
// that arrived whole over a data connection that was really made may replace the local file.
// SIZE is asked although FEAT names nothing, and its answer wins over the 150 reply's.
TEST(FTPPeer, ADownloadReplacesTheLocalFileOnlyWhenItArrivedWhole) {
  const std::string fresh = std::string(1000, 'n');
  const struct {
    const char* why;
    const char* sizeAnswer;
    std::vector<Peer::Step> steps;  // after SIZE and EPSV
    std::string sent;               // on the data connection
    bool ok;
    int code;
    const char* inMessage;
    std::string localAfter;
  } cases[] = {
      {"fewer bytes than the 150 reply announced", "502 not here",
       {Peer::Expect("RETR keep.bin"), Peer::Send("150 Opening BINARY mode data connection for keep.bin (1048576 bytes)"),
        Peer::Send("226 done")},
       std::string(300000, 'x'), false, Code(lwNetError::ClosedEarly), "300000 of the 1048576 bytes", "the old contents"},
      {"fewer bytes than SIZE said", "213 5000",
       {Peer::Expect("RETR keep.bin"), Peer::Send("150 here it comes"), Peer::Send("226 done")},
       fresh, false, Code(lwNetError::ClosedEarly), "1000 of the 5000 bytes", "the old contents"},
      {"SIZE says more than the 150 reply, which the bytes match", "213 10240",
       {Peer::Expect("RETR keep.bin"), Peer::Send("150 Opening BINARY mode data connection (1000 bytes)"),
        Peer::Send("226 done")},
       fresh, false, Code(lwNetError::ClosedEarly), "1000 of the 10240 bytes", "the old contents"},
      {"more bytes than announced", "502 not here",
       {Peer::Expect("RETR keep.bin"), Peer::Send("150 Opening (10 bytes)"), Peer::Send("226 done")},
       fresh, false, Code(lwNetError::MalformedResponse), "more than the 10 bytes", "the old contents"},
      {"all the bytes the 150 reply announced", "502 not here",
       {Peer::Expect("RETR keep.bin"), Peer::Send("150 Opening BINARY mode data connection (1000 Bytes)."),
        Peer::Send("226 done")},
       fresh, true, 0, "", fresh},
      {"SIZE refused, no size in the 150 reply", "550 not a plain file",
       {Peer::Expect("RETR keep.bin"), Peer::Send("150 here it comes"), Peer::Send("226 done")},
       fresh, true, 0, "", fresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    WorkingDir dir;
    WriteWhole("keep.bin", "the old contents");
    std::unique_ptr<Peer> peer;
    DataPeer data(DataPeer::Act::SendThenClose, c.sent, [&] {
      if (!peer) return false;
      const auto lines = peer->Received();
      return !lines.empty() && lines.back().starts_with("RETR");
    });
    std::vector<Peer::Step> steps = Then(LoginSteps(), SizeSteps("keep.bin", c.sizeAnswer));
    steps.push_back(Peer::Expect("EPSV"));
    steps.push_back(Peer::Send(data.Epsv()));
    peer = std::make_unique<Peer>(Then(steps, c.steps));
    lwFTPClient ftp;
    ftp.PassiveMode = true;
    ASSERT_TRUE(ftp.RecvTimeout(2000));
    ASSERT_TRUE(ftp.Connect(Url(*peer)) && ftp.Login()) << ftp.ErrorMessage();
    EXPECT_EQ(ftp.GetFile("keep.bin"), c.ok) << ftp.ErrorMessage();
    EXPECT_EQ(ftp.ErrorCode(), c.code) << ftp.ErrorMessage();
    EXPECT_NE(ftp.ErrorMessage().find(c.inMessage), std::string::npos) << ftp.ErrorMessage();
    EXPECT_EQ(ReadWhole("keep.bin"), c.localAfter);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.bin"}) << "no temporary file left";
  }
}

// RETR answered at once with a completion reply, no 150 first: whatever the passive data
// connection carries (the whole file, when its size is known) and whether or not the server
// told the size, nothing was transferred on the server's word, and the local file stays. The
// session goes on.
TEST(FTPPeer, ACompletionReplyAsTheFirstAnswerToRetrLeavesTheLocalFile) {
  const std::string fresh = std::string(1000, 'n');
  for (const char* completion : {"226 Transfer complete", "250 Requested file action okay"}) {
    for (const bool passive : {true, false}) {
      for (const bool sizeKnown : {true, false}) {
        SCOPED_TRACE(std::string(completion) + (passive ? ", passive" : ", active") +
                     (sizeKnown ? ", size known" : ", size unknown"));
        WorkingDir dir;
        WriteWhole("keep.bin", "the old contents");
        std::unique_ptr<Peer> peer;
        DataPeer data(DataPeer::Act::SendThenClose, sizeKnown ? fresh : "", [&] {
          if (!peer) return false;
          const auto lines = peer->Received();
          return std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("RETR"); });
        });
        std::vector<Peer::Step> steps =
            Then(LoginSteps(), SizeSteps("keep.bin", sizeKnown ? "213 1000" : "550 SIZE not allowed"));
        steps.push_back(Peer::Expect(passive ? "EPSV" : "EPRT |1|127.0.0.1|"));
        steps.push_back(Peer::Send(passive ? data.Epsv() : "200 ok"));
        steps.push_back(Peer::Expect("RETR keep.bin"));
        steps.push_back(Peer::Send(completion));
        steps.push_back(Peer::Expect("PWD"));
        steps.push_back(Peer::Send("257 \"/\""));
        peer = std::make_unique<Peer>(steps);
        lwFTPClient ftp;
        ftp.PassiveMode = passive;
        ASSERT_TRUE(ftp.RecvTimeout(2000));
        ASSERT_TRUE(ftp.Connect(Url(*peer)) && ftp.Login()) << ftp.ErrorMessage();
        EXPECT_FALSE(ftp.GetFile("keep.bin"));
        EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::ClosedEarly)) << ftp.ErrorMessage();
        EXPECT_NE(ftp.ErrorMessage().find(std::string("answered \"") + completion + "\" before any transfer"),
                  std::string::npos)
            << ftp.ErrorMessage();
        EXPECT_EQ(ReadWhole("keep.bin"), "the old contents");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.bin"}) << "no temporary file left";
        EXPECT_EQ(ftp.GetCurrentDirectory(), "/") << ftp.ErrorMessage();
        EXPECT_TRUE(peer->WaitDone()) << peer->Failure();
      }
    }
  }
}

TEST(FTPPeer, AListingPastItsByteLimitFailsAndOneWithinItArrives) {
  std::string listing;
  for (int i = 0; i < 100; ++i) listing += "-rw-r--r-- 1 u g 7 Dec 18 13:06 file" + std::to_string(i) + "\r\n";
  for (const size_t limit : {listing.size() - 1, size_t{64} * 1024}) {
    SCOPED_TRACE(limit);
    DataPeer data(DataPeer::Act::SendThenClose, listing);
    // Past the limit the client closes the data connection, and the server says so (426): the
    // limit stays the error.
    const bool tooLong = limit < listing.size();
    Peer peer(Then(LoginSteps(), {Peer::Expect("EPSV"), Peer::Send(data.Epsv()), Peer::Expect("LIST"),
                                  Peer::Send("150 listing"),
                                  Peer::Send(tooLong ? "426 Connection closed; transfer aborted" : "226 done")}));
    lwFTPClient ftp;
    ftp.PassiveMode = true;
    ASSERT_TRUE(ftp.SetListingLimit(limit));
    ASSERT_TRUE(ftp.Connect(Url(peer)) && ftp.Login()) << ftp.ErrorMessage();
    const auto entries = ftp.Directory();
    if (tooLong) {
      EXPECT_FALSE(entries.has_value());
      EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::BodyTooLarge)) << ftp.ErrorMessage();
      EXPECT_NE(ftp.ErrorMessage().find("a listing of more than"), std::string::npos) << ftp.ErrorMessage();
    } else {
      ASSERT_TRUE(entries.has_value()) << ftp.ErrorMessage();
      EXPECT_EQ(entries->size(), 100u);
    }
  }
  lwFTPClient ftp;
  EXPECT_FALSE(ftp.SetListingLimit(0));
}

// The peers of these tests speak TLS (sandbox/ftps_peer.py): what the plain scripted peers
// cannot do.
std::unique_ptr<lwtest::PeerProcess> StartFtpsPeer(const std::string& behaviour) {
  return lwtest::PeerProcess::Start("sandbox/ftps_peer.py",
                                    {"/usr/bin/python3", lwtest::SourceDir() + "/sandbox/ftps_peer.py",
                                     "--cert-dir", lwtest::CertDirOfCa(), "--case", behaviour});
}

// The data connection's handshake starts before RETR goes out; a refused RETR ends it at once
// rather than after the receive time-out.
TEST(FTPPeer, AProtectedDownloadWithoutTheTLSCloseNoticeLeavesTheLocalFile) {
  setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
  const struct {
    const char* behaviour;
    bool ok;
    int code;
    const char* inMessage;
  } cases[] = {
      {"clean", true, 0, ""},
      {"truncated", false, Code(lwNetError::ClosedEarly), "without the TLS close notice"},
      {"refuse-retr", false, 550, "550 No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    WorkingDir dir;
    WriteWhole("file.bin", "the old contents");
    auto peer = StartFtpsPeer(c.behaviour);
    ASSERT_NE(peer, nullptr);
    lwFTPClient ftp;
    ftp.PassiveMode = true;
    ftp.SecureDataChannel = true;
    ASSERT_TRUE(ftp.RecvTimeout(8000));
    ASSERT_TRUE(ftp.Connect("ftps://localhost:" + std::to_string(peer->Port("port"))) && ftp.Login())
        << ftp.ErrorMessage();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ftp.GetFile("file.bin"), c.ok) << ftp.ErrorMessage();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s) << "a hang guard, below the time-out";
    EXPECT_EQ(ftp.ErrorCode(), c.code) << ftp.ErrorMessage();
    EXPECT_NE(ftp.ErrorMessage().find(c.inMessage), std::string::npos) << ftp.ErrorMessage();
    EXPECT_EQ(ReadWhole("file.bin").size(), c.ok ? 102400u : 16u);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"file.bin"});
  }
}

TEST(FTPPeer, ARefusedProtPEndsTheSessionSoNothingGoesInTheClear) {
  setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
  auto peer = StartFtpsPeer("refuse-prot");
  ASSERT_NE(peer, nullptr);
  lwFTPClient ftp;
  ProgressLog progress;
  progress.Attach(ftp);
  ftp.SecureDataChannel = true;
  ASSERT_TRUE(ftp.Connect("ftps://localhost:" + std::to_string(peer->Port("port")))) << ftp.ErrorMessage();
  EXPECT_FALSE(ftp.Login());
  EXPECT_EQ(ftp.ErrorCode(), 536) << ftp.ErrorMessage();
  EXPECT_EQ(ftp.ErrorMessage(), "536 PROT P not available");
  EXPECT_TRUE(progress.Has(lwFTPClient::kCommandSent, "QUIT"));
  EXPECT_FALSE(progress.Has(lwFTPClient::kCommandSent, "TYPE I"));
  EXPECT_FALSE(ftp.Directory().has_value());
  EXPECT_EQ(ftp.ErrorCode(), Code(lwNetError::NotConnected));
}

}  // namespace
