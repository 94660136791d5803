// lwWebServer in the test's own process: the limit on open connections, the access-log hook and
// the start and stop rules of the object, each over HTTP and HTTPS; and the TLS files it refuses.
#include "lwWebServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <fstream>
#include <regex>
#include <thread>

#include "lwAccessLines.h"
#include "lwBothListeners.h"
#include "lwHttpdProcess.h"
#include "lwProgramRun.h"
#include "lwRawClient.h"

using namespace std::chrono_literals;
using namespace lwhttpdtest;

namespace {

// A server of the scratch folder's root on a free port.
lwServerOptions OptionsFor(const ScratchFolder& scratch) {
  lwServerOptions options;
  options.root = (scratch / "www").string();
  options.port = 0;
  return options;
}

using lwWebServerTest = BothListeners;
LW_ON_BOTH_LISTENERS(lwWebServerTest);

TEST_P(lwWebServerTest, MakesRoomForNewcomersByClosingIdleConnectionsWithinItsLimits) {
  ScratchFolder scratch;
  lwServerOptions options = OptionsFor(scratch);
  Listen(options);
  options.maxConnections = 2;
  options.stopGrace = std::chrono::milliseconds(500);  // the two half-sent requests are not waited for
  AccessLines log;
  options.accessLog = log.Hook();
  lwWebServer server(options);
  ASSERT_TRUE(server.Start()) << server.ErrorMessage();
  EXPECT_EQ(server.Address(), Scheme() + "://127.0.0.1:" + std::to_string(server.Port()));

  // Two kept connections, idle after their answers: a newcomer closes the one idle longest.
  RawClient first = Connect(server.Port());
  RawClient second = Connect(server.Port());
  for (RawClient* client : {&first, &second}) {
    client->Send(GetRequest("/style.css"));
    EXPECT_EQ(RawClient::CountResponses(client->ReadResponses(1)), 1);
    // The server counts a connection idle once its answer is out, which a loaded machine may
    // let happen after the client has it: the pause makes `first` the longest idle for sure.
    std::this_thread::sleep_for(200ms);
  }
  RawClient third = Connect(server.Port());
  third.Send(GetRequest("/style.css"));
  EXPECT_EQ(RawClient::CountResponses(third.ReadResponses(1)), 1);
  first.ReadToClose(std::chrono::milliseconds(2000));
  EXPECT_TRUE(first.Closed());

  // Two connections in the middle of a request are not idle: a newcomer is closed at once.
  second.Send("GET /style.css HTTP/1.1\r\n");
  third.Send("GET /style.css HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  RawClient refused = Connect(server.Port());
  refused.Send(GetRequest("/style.css"));
  EXPECT_EQ(refused.ReadToClose(), "");
  EXPECT_TRUE(refused.Closed());

  server.Stop();
  server.Stop();  // a second stop does nothing
  const auto lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"GET /style.css HTTP/1.1\" 200 18 \"-\" \"-\" "), std::string::npos) << lines[0];
}

TEST_P(lwWebServerTest, LogsInTheCombinedFormatWithClientTextEscaped) {
  ScratchFolder scratch;
  lwServerOptions options = OptionsFor(scratch);
  Listen(options);
  AccessLines log;
  options.accessLog = log.Hook();
  lwWebServer server(options);
  ASSERT_TRUE(server.Start()) << server.ErrorMessage();
  RawClient client = Connect(server.Port());
  client.Send("GET /style.css?a=%22 HTTP/1.1\r\nHost: h\r\nReferer: http://r/\"x\"\r\n"
              "User-Agent: agent\\1 \xc3\xa9\r\n\r\n");
  std::this_thread::sleep_for(300ms);  // idle on the kept connection: not part of the time
  client.Send("HEAD /nothing HTTP/1.0\r\n\r\n");
  std::string replies = client.ReadToClose();
  EXPECT_NE(replies.find("HTTP/1.0 404 "), std::string::npos) << replies;
  server.Stop();
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::regex first(
      "127\\.0\\.0\\.1 - - \\[\\d\\d/[A-Z][a-z]{2}/\\d{4}:\\d\\d:\\d\\d:\\d\\d \\+0000\\] "
      "\"GET /style\\.css\\?a=%22 HTTP/1\\.1\" 200 18 \"http://r/\\\\x22x\\\\x22\" "
      "\"agent\\\\x5C1 \\\\xC3\\\\xA9\" 0\\.0\\d\\d");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
  EXPECT_NE(lines[1].find("\"HEAD /nothing HTTP/1.0\" 404 0 \"-\" \"-\" 0.0"), std::string::npos) << lines[1];
}

TEST_P(lwWebServerTest, StartRefusesAMissingRootAndATakenPort) {
  ScratchFolder scratch;
  lwServerOptions options;
  options.root = (scratch / "nothing-here").string();
  options.port = 0;
  Listen(options);
  lwWebServer noRoot(options);
  EXPECT_FALSE(noRoot.Start());
  EXPECT_NE(noRoot.ErrorMessage().find("nothing-here: the root is not a folder"), std::string::npos);

  options.root = (scratch / "www").string();
  lwWebServer first(options);
  ASSERT_TRUE(first.Start());
  EXPECT_FALSE(first.Start());
  options.port = first.Port();
  lwWebServer second(options);
  EXPECT_FALSE(second.Start());
  EXPECT_NE(second.ErrorMessage().find("cannot listen on 127.0.0.1:" + std::to_string(first.Port()) +
                                       ": Address already in use"),
            std::string::npos)
      << second.ErrorMessage();
  EXPECT_FALSE(second.AddPlugin((scratch / "missing.so").string()));
  EXPECT_NE(second.ErrorMessage().find("missing.so: cannot be loaded"), std::string::npos);

  // Once the first has stopped, the port is free for a server that names it: Stop closes the
  // listening socket itself, whether or not the loops got to it before they stopped.
  first.Stop();
  lwWebServer third(options);
  ASSERT_TRUE(third.Start()) << third.ErrorMessage();
  EXPECT_EQ(third.Port(), options.port);
}

// What lives in the root beside files: a FIFO (whose open would wait for a writer), a socket and
// a device. Each is 404 at once, and the loop they were asked of goes on answering.
TEST_P(lwWebServerTest, OnlyRegularFilesAreServedAndTheRestIs404AtOnce) {
  ScratchFolder scratch;
  const std::filesystem::path www = scratch / "www";
  ASSERT_EQ(::mkfifo((www / "pipe").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (www / "socket").c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::listen(listener, 4);
  std::vector<std::string> targets = {"/pipe", "/socket", "/viewsource?pipe", "/viewsource?socket"};
  // A device node needs the right to make one; without it that row is left out.
  if (::mknod((www / "zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) {
    targets.insert(targets.end(), {"/zero", "/viewsource?zero"});
  }
  lwServerOptions options = OptionsFor(scratch);
  options.ioThreads = 1;  // the probe is answered by the loop that was asked for each entry
  Listen(options);
  lwWebServer server(options);
  ASSERT_TRUE(server.Start()) << server.ErrorMessage();
  // Should the server wait for a writer on the FIFO, one comes at the end, so the stop can end.
  struct PipeWriter {
    std::filesystem::path pipe;
    ~PipeWriter() {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  } writer{www / "pipe"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    RawClient client = Connect(server.Port());
    const auto start = std::chrono::steady_clock::now();
    client.Send(GetRequest(target));
    const std::string reply = client.ReadUntil(
        [](const std::string& got) { return RawClient::CountResponses(got) == 1; }, 3000ms);
    EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << reply.substr(0, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    RawClient probe = Connect(server.Port());
    probe.Send(GetRequest("/style.css"));
    const std::string answer = probe.ReadUntil(
        [](const std::string& got) { return RawClient::CountResponses(got) == 1; }, 3000ms);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 200);
  }
  ::close(listener);
}

// A client that stops reading a large file is cut off by the write time-out; its log line
// counts the body bytes that went out, not the file's size.
TEST_P(lwWebServerTest, TheLogCountsTheBytesOfAnAbortedTransfer) {
  ScratchFolder scratch;
  constexpr uint64_t kSize = 64'000'000;
  { std::ofstream create(scratch / "www/huge.bin"); }
  std::filesystem::resize_file(scratch / "www/huge.bin", kSize);
  lwServerOptions options = OptionsFor(scratch);
  options.writeTimeout = 300ms;
  Listen(options);
  AccessLines log;
  options.accessLog = log.Hook();
  lwWebServer server(options);
  ASSERT_TRUE(server.Start()) << server.ErrorMessage();
  RawClient client = Connect(server.Port());
  client.Send(GetRequest("/huge.bin"));
  client.ReadUntil([](const std::string& got) { return got.size() >= 100'000; });
  ASSERT_TRUE(WaitFor([&] { return !log.Lines().empty(); }, 10s));
  const std::string line = log.Lines()[0];
  std::smatch parts;
  ASSERT_TRUE(std::regex_search(line, parts, std::regex("\"GET /huge\\.bin HTTP/1\\.1\" 200 (\\d+) "))) << line;
  const uint64_t logged = std::stoull(parts[1]);
  EXPECT_GE(logged, 100'000u - 1000u) << line;
  EXPECT_LT(logged, kSize) << line;
}

// Only over TLS: certificate and key files that cannot serve HTTPS stop Start with the file named.
TEST(lwWebServerTls, StartRefusesTlsFilesItCannotUse) {
  ScratchFolder scratch;
  const std::string caKey = (std::filesystem::path(ServerKey()).parent_path() / "ca.key").string();
  struct Case {
    std::string certificate;
    std::string key;
    std::string message;
  } cases[] = {
      {ServerCertificate(), "", "HTTPS needs both a certificate and a key file"},
      {"", ServerKey(), "HTTPS needs both a certificate and a key file"},
      {(scratch / "missing.pem").string(), ServerKey(), "missing.pem: not a usable certificate"},
      {(scratch / "www/style.css").string(), ServerKey(), "style.css: not a usable certificate"},
      {ServerCertificate(), (scratch / "missing.key").string(), "missing.key: not a usable private key"},
      {ServerCertificate(), caKey, "ca.key: not a usable private key for the certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    lwServerOptions options = OptionsFor(scratch);
    options.tlsCertFile = c.certificate;
    options.tlsKeyFile = c.key;
    lwWebServer server(options);
    EXPECT_FALSE(server.Start());
    EXPECT_NE(server.ErrorMessage().find(c.message), std::string::npos) << server.ErrorMessage();
  }
}

// An HTTPS connection closed by the stop while its entry point runs: the entry point's answer
// arrives after the connection's descriptor number has gone to other sockets, and none of them
// may get a byte of it.
TEST(lwWebServerTls, AClosedConnectionNeverTouchesItsDescriptorNumberAgain) {
  ScratchFolder scratch;
  const std::filesystem::path journal = scratch / "journal.txt";
  lwServerOptions options = OptionsFor(scratch);
  options.tlsCertFile = ServerCertificate();
  options.tlsKeyFile = ServerKey();
  options.stopGrace = 200ms;
  options.accessLog = [](const std::string&) {};
  lwWebServer server(options);
  ASSERT_TRUE(server.AddPlugin(LW_TEST_PLUGIN, scratch.Settings("journal = " + journal.string() + "\n").string()))
      << server.ErrorMessage();
  ASSERT_TRUE(server.Start()) << server.ErrorMessage();
  RawClient client(server.Port(), Transport::kTls);
  ASSERT_TRUE(client.Send(GetRequest("/prg/slow?ms=1500")));
  ASSERT_TRUE(WaitFor([&] { return ReadText(journal).find("slow-start") != std::string::npos; }, 10s));
  std::thread stopper([&] { server.Stop(); });
  client.ReadToClose(5s);
  EXPECT_TRUE(client.Closed());
  // The server's descriptor for the connection is closed: new sockets take the lowest numbers
  // free, its own among them.
  std::vector<std::array<int, 2>> pairs(16);
  // (Without waiting: a server that reads one must not stall the test.)
  for (auto& pair : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair.data()), 0);
  stopper.join();  // the entry point has returned by now, and its answer was dropped
  EXPECT_NE(ReadText(journal).find("slow-end"), std::string::npos);
  for (const auto& pair : pairs) {
    for (int end : pair) {
      char byte;
      EXPECT_EQ(::recv(end, &byte, 1, MSG_DONTWAIT), -1) << "a byte reached descriptor " << end;
    }
  }
  for (const auto& pair : pairs) {
    for (int end : pair) ::close(end);
  }
}

// The plug-in's unload runs once, after the last entry point has returned, whether the entry
// point still running at the stop (past the grace time and the wait for closed connections
// after it) is on an I/O thread or on a thread of the pool (with one worker, a second request
// waits for the first and then runs on the pool).
TEST(lwWebServerPlugins, UnloadRunsOnceAfterTheLastEntryPointHasReturned) {
  struct Case {
    const char* name;
    int workers;
    std::vector<std::string> requests;
    const char* runningOnceJournalHas;  // the stop comes then
  } cases[] = {
      {"on an I/O thread", 4, {"/prg/slow?ms=2700"}, "load\nslow-start\n"},
      {"on a pool thread", 1, {"/prg/slow?ms=100", "/prg/slow?ms=2700"}, "load\nslow-start\nslow-end\nslow-start\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::filesystem::path journal = scratch / "journal.txt";
    lwServerOptions options = OptionsFor(scratch);
    options.workers = c.workers;
    options.stopGrace = 200ms;
    options.accessLog = [](const std::string&) {};
    lwWebServer server(options);
    ASSERT_TRUE(server.AddPlugin(LW_TEST_PLUGIN, scratch.Settings("journal = " + journal.string() + "\n").string()))
        << server.ErrorMessage();
    ASSERT_TRUE(server.Start()) << server.ErrorMessage();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const std::string& target : c.requests) {
      clients.push_back(std::make_unique<RawClient>(server.Port()));
      clients.back()->Send(GetRequest(target));
    }
    ASSERT_TRUE(WaitFor([&] { return ReadText(journal) == c.runningOnceJournalHas; }, 10s)) << ReadText(journal);
    server.Stop();
    EXPECT_EQ(ReadText(journal), std::string(c.runningOnceJournalHas) + "slow-end\nunload\n");
  }
}

// A program that embeds the server and leaves SIGPIPE alone lives through clients that reset
// the connection in the middle of a large file sent by sendfile.
TEST(lwWebServerEmbedded, ClientsThatResetInTheMiddleOfAFileDoNotEndTheProcess) {
  ScratchFolder scratch;
  lwtest::ProgramResult result =
      lwtest::RunProgram({lwtest::BuiltProgram("platform/httpd/tests/lwembeddedserver"), "resets",
                          (scratch / "embed").string()},
                         "", {}, 60s);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
}

// Each I/O loop's descriptor of the listening socket, as the loops' epoll sets hold it: one
// registration per loop, each with EPOLLEXCLUSIVE, so a new connection wakes one idle loop.
TEST(lwWebServerListener, EachLoopIsWokenAloneForNewConnections) {
  ScratchFolder scratch;
  lwServerOptions options = OptionsFor(scratch);
  options.ioThreads = 3;
  AccessLines log;
  options.accessLog = log.Hook();
  lwWebServer server(options);
  ASSERT_TRUE(server.Start()) << server.ErrorMessage();
  // The listening sockets of the server's port among this process's descriptors.
  std::vector<int> listeners;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int accepting = 0;
    socklen_t size = sizeof accepting;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == server.Port() &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting == 1) {
      listeners.push_back(fd);
    }
  }
  // Their registrations in the epoll sets: "tfd: FD events: HEX data: ...".
  int exclusive = 0;
  int shared = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(entry.path());
    std::string line;
    while (std::getline(info, line)) {
      int target = -1;
      unsigned events = 0;
      if (std::sscanf(line.c_str(), "tfd: %d events: %x", &target, &events) != 2) continue;
      if (std::find(listeners.begin(), listeners.end(), target) == listeners.end()) continue;
      ++((events & (1u << 28)) != 0 ? exclusive : shared);  // EPOLLEXCLUSIVE
    }
  }
  EXPECT_EQ(exclusive, 3);
  EXPECT_LE(shared, 1);  // the bound socket itself, in an epoll set that no thread waits on
  server.Stop();
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("EPOLLEXCLUSIVE"), std::string::npos) << line;
}

// Without /proc the server cannot find its epoll sets to wake one loop alone: it still serves,
// and its log says that every loop is woken for each connection.
TEST(lwWebServerListener, TheLogSaysWhenEveryLoopIsWokenForEachConnection) {
  ScratchFolder scratch;
  lwtest::ProgramResult result = lwtest::RunProgram(
      {lwtest::BuiltProgram("platform/httpd/tests/lwembeddedserver"), "hidden-proc", (scratch / "embed").string()},
      "", {}, 60s);
  if (result.exitStatus == 3) GTEST_SKIP() << "no mount namespace to hide /proc in: " << result.err;
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("lwWebServer: 2 of 2 I/O loops could not be woken alone for new connections "
                            "(EPOLLEXCLUSIVE)"),
            std::string::npos)
      << result.out;
}

}  // namespace
