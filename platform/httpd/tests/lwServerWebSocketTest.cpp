// The server's WebSockets: lwWebServer in the test's process with the sandbox's chat-room
// plug-in (/prg/echo, /prg/chat), over HTTP and HTTPS, against the library's own client, node
// ws, python3-websockets and raw clients that break the protocol on purpose.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lwAccessLines.h"
#include "lwBothListeners.h"
#include "lwHttpdProcess.h"
#include "lwProgramRun.h"
#include "lwTmuxSession.h"
#include "lwRawClient.h"
#include "lwCompressed.h"
#include "lwTestKit.h"
#include "lwWebServer.h"
#include "lwWebSocket.h"

using namespace std::chrono_literals;
using namespace lwhttpdtest;

namespace {

// A client frame: masked unless told otherwise (the mask is fixed: the server must not care).
std::string Frame(int opcode, const std::string& payload, bool fin = true, bool masked = true, bool rsv1 = false) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0) | (rsv1 ? 0x40 : 0) | opcode);
  const char mask = masked ? static_cast<char>(0x80) : 0;
  if (payload.size() < 126) {
    frame += static_cast<char>(mask | static_cast<char>(payload.size()));
  } else if (payload.size() < 65536) {
    frame += static_cast<char>(mask | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
  }
  const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) frame.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return frame;
}

// A frame header that announces `length` payload bytes, without them.
std::string HeaderOnly(int opcode, uint64_t length) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  frame += static_cast<char>(0x80 | 127);
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  frame += std::string("\x12\x34\x56\x78", 4);
  return frame;
}

std::string Upgrade(const std::string& path, const std::string& extra = {}) {
  return "GET " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extra + "\r\n";
}

struct ServerFrame {
  int opcode = 0;
  std::string payload;
};

// The frames after the answer's head; an unfinished last one is left out.
std::vector<ServerFrame> FramesAfterHead(const std::string& received) {
  std::vector<ServerFrame> frames;
  std::size_t at = received.find("\r\n\r\n");
  if (at == std::string::npos) return frames;
  at += 4;
  while (at + 2 <= received.size()) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(received[i]); };
    uint64_t length = byte(at + 1) & 0x7F;
    std::size_t header = 2;
    if (length == 126 || length == 127) {
      const std::size_t bytes = length == 126 ? 2 : 8;
      if (at + 2 + bytes > received.size()) break;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(at + 2 + i);
      header += bytes;
    }
    if (at + header + length > received.size()) break;
    frames.push_back({byte(at) & 0x0F, received.substr(at + header, length)});
    at += header + length;
  }
  return frames;
}

// The code of the server's close frame; 0 when none came.
int CloseCodeIn(const std::string& received) {
  for (const ServerFrame& frame : FramesAfterHead(received)) {
    if (frame.opcode == 8 && frame.payload.size() >= 2)
      return (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
  }
  return 0;
}

// lwWebServer with the chat-room plug-in, its time-outs short for the tests.
class ServerWebSocketTest : public BothListeners {
 protected:
  static constexpr uint64_t kMessageLimit = 1 << 20;

  void StartServer(const std::string& extraSettings = {}) {
    lwServerOptions options;
    options.root = (scratch_ / "www").string();
    options.port = 0;
    options.stopGrace = 5000ms;
    options.accessLog = log_.Hook();
    Listen(options);
    server_ = std::make_unique<lwWebServer>(options);
    const auto settings = scratch_.Settings("messageLimit = " + std::to_string(kMessageLimit) +
                                            "\nsendTimeout = 500\ncloseTimeout = 500\nidleTimeout = 2000\n" +
                                            extraSettings);
    ASSERT_TRUE(server_->AddPlugin(LW_CHATROOM_PLUGIN, settings.string())) << server_->ErrorMessage();
    ASSERT_TRUE(server_->Start()) << server_->ErrorMessage();
  }
  std::string Url(const std::string& path) const {
    return std::string(Tls() ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(server_->Port()) + path;
  }
  std::string Base() const {
    return std::string(Tls() ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(server_->Port());
  }
  // A raw client past a 101 answer to the upgrade of `path`; the answer's head in `head`.
  std::unique_ptr<RawClient> Upgraded(const std::string& path, std::string& head, const std::string& extra = {}) {
    auto client = std::make_unique<RawClient>(server_->Port(), GetParam());
    client->Send(Upgrade(path, extra));
    head = client->ReadUntil([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
    return client;
  }

  ScratchFolder scratch_;
  AccessLines log_;
  std::unique_ptr<lwWebServer> server_;
};
LW_ON_BOTH_LISTENERS(ServerWebSocketTest);

TEST_P(ServerWebSocketTest, EchoesTextAndBinaryMessagesToTheLibrarysClient) {
  StartServer();
  lwWebSocket socket;
  ASSERT_TRUE(socket.Connect(Url("/prg/echo"))) << socket.ErrorMessage();
  ASSERT_EQ(socket.send("héllo"), 6);
  EXPECT_EQ(socket.Recv(), "héllo");
  EXPECT_EQ(socket.OpCode(), lwWebSocket::kText);
  const std::string binary("\x00\xff\x01 binary", 10);
  ASSERT_EQ(socket.SendBinary(binary), 10);
  EXPECT_EQ(socket.Recv(), binary);
  EXPECT_EQ(socket.OpCode(), lwWebSocket::kBinary);
  const std::string large = lwtest::KnownBytes(kMessageLimit);  // the limit itself is allowed
  ASSERT_EQ(socket.SendBinary(large), static_cast<int64_t>(large.size()));
  EXPECT_EQ(socket.Recv(), large);
  EXPECT_TRUE(socket.close()) << socket.ErrorMessage();
  // One access-log line for the WebSocket, once it has ended.
  EXPECT_TRUE(lwtest::WaitFor([&] { return log_.All().find("\"GET /prg/echo HTTP/1.1\" 101 ") != std::string::npos; }, 5s))
      << log_.All();
}

TEST_P(ServerWebSocketTest, CompressesWhenTheClientAsksAndThePlugInAllows) {
  StartServer();
  std::string message;
  while (message.size() < 500000) message += "compressible line " + std::to_string(message.size() % 13) + "\n";
  struct Case {
    const char* what;
    bool asked;
    int windowBits;
    bool takeover;
  };
  for (const Case& c : {Case{"not asked", false, 15, true}, Case{"defaults", true, 15, true},
                        Case{"a small window, no takeover", true, 9, false}}) {
    SCOPED_TRACE(c.what);
    lwWebSocket socket;
    ASSERT_TRUE(socket.SetCompression(c.asked, c.windowBits, c.takeover));
    ASSERT_TRUE(socket.Connect(Url("/prg/echo"))) << socket.ErrorMessage();
    EXPECT_EQ(socket.IsCompressed(), c.asked);
    for (int round = 0; round < 3; ++round) {
      ASSERT_GT(socket.send(message), 0);
      EXPECT_EQ(socket.Recv(), message);
    }
    EXPECT_TRUE(socket.close());
  }
  // The access log counts the bytes sent: compressed, far fewer than the three echoes hold.
  std::vector<uint64_t> sent;
  ASSERT_TRUE(lwtest::WaitFor([&] {
    sent.clear();
    const std::string lines = log_.All();
    const std::string marker = "\"GET /prg/echo HTTP/1.1\" 101 ";
    for (auto at = lines.find(marker); at != std::string::npos; at = lines.find(marker, at + 1))
      sent.push_back(std::stoull(lines.substr(at + marker.size())));
    return sent.size() == 3;
  }, 5s)) << log_.All();
  EXPECT_GT(sent[0], 3 * message.size());
  EXPECT_LT(sent[1], message.size() / 10);
  EXPECT_LT(sent[2], message.size() / 10);
}

TEST_P(ServerWebSocketTest, ChatRoomSendsEachMessageToEveryOtherMember) {
  StartServer();
  std::vector<lwWebSocket> members(3);
  for (auto& member : members) ASSERT_TRUE(member.Connect(Url("/prg/chat"))) << member.ErrorMessage();
  // The room has every member once a message of the last one has reached the first.
  ASSERT_TRUE(lwtest::WaitFor([&] {
    members[2].send("join");
    members[0].SetBlockingMode(false);
    members[0].SetNonBlockingWait(50ms);
    return members[0].Recv() == "join";
  }, 10s));
  for (auto* member : {&members[0], &members[1]}) {
    member->SetBlockingMode(false);
    member->SetNonBlockingWait(200ms);
    while (member->Recv()) {}  // the joins
  }
  ASSERT_GT(members[0].send("from the first"), 0);
  members[1].SetBlockingMode(true);
  members[2].SetBlockingMode(true);
  for (auto* other : {&members[1], &members[2]}) {
    std::optional<std::string> got;
    do got = other->Recv();
    while (got == "join");
    EXPECT_EQ(got, "from the first");
  }
  // The sender itself gets nothing back.
  members[0].SetNonBlockingWait(300ms);
  EXPECT_EQ(members[0].Recv(), std::nullopt);
  EXPECT_EQ(members[0].ErrorCode(), 0);
}

TEST_P(ServerWebSocketTest, NodeWsAndPythonWebsocketsClientsTalkToEchoAndChat) {
  const std::string nodeModules = lwtest::SourceDir() + "/bench/ws/node_modules";
  if (!std::filesystem::exists(nodeModules + "/ws")) GTEST_SKIP() << "no node ws in " << nodeModules << " (./dev test installs it)";
  StartServer();
  const std::string tests = lwtest::SourceDir() + "/platform/httpd/tests/";
  for (const std::string compress : {"off", "on"}) {
    SCOPED_TRACE("compression " + compress);
    auto python = lwtest::RunProgram({"/usr/bin/python3", tests + "ws_peer_clients.py", Base(), lwtest::CaFile(), compress},
                                     "", {}, 60s);
    EXPECT_EQ(python.exitStatus, 0) << python.out << python.err;
    auto node = lwtest::RunProgram({"node", tests + "ws_peer_clients.js", Base(), compress}, "",
                                   // "localhost" first resolves to ::1 where /etc/hosts has
                                   // it; the server listens on 127.0.0.1.
                                   {{"NODE_PATH", nodeModules},
                                    {"NODE_EXTRA_CA_CERTS", lwtest::CaFile()},
                                    {"NODE_OPTIONS", "--dns-result-order=ipv4first"}},
                                   60s);
    EXPECT_EQ(node.exitStatus, 0) << node.out << node.err;
  }
}

TEST_P(ServerWebSocketTest, RefusesBrokenFramesWithTheirCloseCodes) {
  StartServer();
  struct Case {
    const char* what;
    std::string extensions;  // of the upgrade request
    std::string frames;
    int closeCode;
  };
  const std::string bomb = lwtest::PerMessageDeflate(std::string(size_t{64} << 20, 'x'));  // 64 MiB from about 64 KiB
  const Case cases[] = {
      {"an unmasked frame", "", Frame(1, "hello", true, false), 1002},
      {"a frame over the message limit, refused at its header", "", HeaderOnly(2, kMessageLimit + 1), 1009},
      {"a message over the limit in several frames", "",
       Frame(2, std::string(kMessageLimit / 2 + 1, 'a'), false) + Frame(0, std::string(kMessageLimit / 2 + 1, 'b')), 1009},
      {"text that is not UTF-8", "", Frame(1, "caf\xc3"), 1007},
      {"text whose last character is cut by an empty last frame", "", Frame(1, "caf\xc3", false) + Frame(0, ""), 1007},
      {"a fragmented ping", "", Frame(9, "ping", false), 1002},
      {"a ping over 125 bytes", "", Frame(9, std::string(126, 'p')), 1002},
      {"a continuation with nothing to continue", "", Frame(0, "more"), 1002},
      {"an unknown opcode", "", Frame(3, "?"), 1002},
      {"a compressed frame without compression", "", Frame(1, lwtest::PerMessageDeflate("hello"), true, true, true), 1002},
      {"a deflate bomb", "Sec-WebSocket-Extensions: permessage-deflate\r\n", Frame(2, bomb, true, true, true), 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string head;
    auto client = Upgraded("/prg/echo", head, c.extensions);
    client->Send(c.frames);
    const std::string received = client->ReadToClose(5s);
    EXPECT_TRUE(client->Closed());
    EXPECT_EQ(CloseCodeIn(received), c.closeCode);
  }
  // The server goes on serving.
  lwWebSocket socket;
  ASSERT_TRUE(socket.Connect(Url("/prg/echo"))) << socket.ErrorMessage();
  socket.send("still here");
  EXPECT_EQ(socket.Recv(), "still here");
}

TEST_P(ServerWebSocketTest, AnswersUpgradesItCannotTakeWithAnHttpStatus) {
  StartServer();
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"no key", "GET /prg/echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 400 "},
      {"another version", "GET /prg/echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n", "HTTP/1.1 426 "},
      {"a plain GET", GetRequest("/prg/echo"), "HTTP/1.1 426 "},
      {"an upgrade to a static file", Upgrade("/style.css"), "HTTP/1.1 200 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server_->Port(), GetParam());
    client.Send(c.request);
    const std::string answer = client.ReadUntil([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
  }
}

TEST_P(ServerWebSocketTest, TakesTheFirstFramesSentWithTheUpgradeRequest) {
  StartServer();
  RawClient client(server_->Port(), GetParam());
  client.Send(Upgrade("/prg/echo") + Frame(1, "early"));
  const std::string received =
      client.ReadUntil([](const std::string& got) { return !FramesAfterHead(got).empty(); }, 5s);
  const auto frames = FramesAfterHead(received);
  ASSERT_EQ(frames.size(), 1u) << received;
  EXPECT_EQ(frames[0].opcode, 1);
  EXPECT_EQ(frames[0].payload, "early");
  client.Send(Frame(8, std::string("\x03\xe8", 2)));
  EXPECT_EQ(CloseCodeIn(client.ReadToClose(5s)), 1000);
}

TEST_P(ServerWebSocketTest, DropsAClientThatStopsReadingAfterTheSendTimeOut) {
  StartServer();
  std::string head;
  auto stalled = Upgraded("/prg/echo", head);
  // Echoes pile up unread until the socket buffers are full; the echo's send then stalls.
  const std::string message = Frame(2, std::string(512 * 1024, 'z'));
  const auto started = std::chrono::steady_clock::now();
  while (stalled->Send(message) && std::chrono::steady_clock::now() - started < 20s) {
  }
  // The server gave up on the client after the send time-out (500 ms), well before 20 s.
  const auto taken = std::chrono::steady_clock::now() - started;
  EXPECT_GE(taken, 400ms);
  EXPECT_LT(taken, 15s);
  // Others are served all the while.
  lwWebSocket other;
  ASSERT_TRUE(other.Connect(Url("/prg/echo"))) << other.ErrorMessage();
  other.send("unhindered");
  EXPECT_EQ(other.Recv(), "unhindered");
}

TEST_P(ServerWebSocketTest, PingsAnIdleClientAndClosesItWhenItStaysSilent) {
  StartServer();
  std::string head;
  auto silent = Upgraded("/prg/echo", head);
  const auto started = std::chrono::steady_clock::now();
  const std::string received = silent->ReadToClose(10s);
  EXPECT_TRUE(silent->Closed());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);  // idleTimeout = 2000
  const auto frames = FramesAfterHead(received);
  ASSERT_FALSE(frames.empty()) << received;
  EXPECT_EQ(frames[0].opcode, 9);  // the ping at half the idle time
}

TEST_P(ServerWebSocketTest, StopClosesOpenWebSocketsWithGoingAwayAndWaitsForTheirHandlers) {
  StartServer();
  lwWebSocket socket;
  ASSERT_TRUE(socket.Connect(Url("/prg/chat"))) << socket.ErrorMessage();
  std::string head;
  auto raw = Upgraded("/prg/echo", head);
  const auto started = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);  // well inside the grace time
  EXPECT_EQ(socket.Recv(), "1001 server stopping");
  EXPECT_EQ(socket.OpCode(), lwWebSocket::kClose);
  EXPECT_EQ(CloseCodeIn(raw->ReadToClose(5s)), 1001);
}

// The launcher's entry: two wschat windows side by side in the chat room of lwhttpd.
TEST(ChatPair, ALineTypedInOneWschatWindowShowsInTheOther) {
  if (!lwtest::TmuxSession::Available()) GTEST_SKIP() << "no tmux";
  ScratchFolder scratch;
  lwServerOptions options;
  options.root = (scratch / "www").string();
  options.port = 0;
  options.accessLog = [](const std::string&) {};
  lwWebServer server(options);
  ASSERT_TRUE(server.AddPlugin(LW_CHATROOM_PLUGIN)) << server.ErrorMessage();
  ASSERT_TRUE(server.Start()) << server.ErrorMessage();
  const std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/prg/chat";
  lwtest::TmuxSession terminal({lwtest::SourceDir() + "/sandbox/chat-pair", lwtest::BuiltProgram("wschat/wschat"), url},
                               200, 40);
  ASSERT_TRUE(terminal.Started());
  // Both windows are in the room once each shows its connection (the room takes a member at
  // its upgrade, before the window says so).
  ASSERT_TRUE(terminal.WaitFor([](const std::vector<std::string>& rows) {
    int connected = 0;
    for (const auto& row : rows)
      for (auto at = row.find("CONNECTED"); at != std::string::npos; at = row.find("CONNECTED", at + 1)) ++connected;
    return connected >= 2;
  })) << terminal.Screen();
  terminal.SendText("hello from the left");
  terminal.SendKeys({"Enter"});
  EXPECT_TRUE(terminal.WaitForText("RECV: hello from the left")) << terminal.Screen();
}

TEST_P(ServerWebSocketTest, StopSendsWhatWasSentBeforeItsCloseFrame) {
  StartServer();
  std::string head;
  auto client = Upgraded("/prg/echo", head);
  // Three echoes of 300 KiB, unread for now: the first is being written, the others wait.
  const std::string message(300 * 1024, 'e');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Send(Frame(2, message)));
  std::thread stopper([&] { server_->Stop(); });
  // The stop's close comes while echoes still wait (a pause to let it: the client then reads).
  std::this_thread::sleep_for(300ms);
  const std::string received = client->ReadToClose(10s);
  stopper.join();
  // How many echoes the handler had sent when the stop came depends on the machine's pace;
  // each of them must arrive whole, before the close frame.
  const auto frames = FramesAfterHead(received);
  ASSERT_GE(frames.size(), 2u) << frames.size();
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].payload, message) << i;
  EXPECT_EQ(frames.back().opcode, 8);
  EXPECT_EQ(CloseCodeIn(received), 1001);
}

}  // namespace
