// lwhttpd as a program: start-up and its failures, the limits against hostile clients, keep-alive,
// the access log, and the orderly stop that unloads the plug-in once, each over HTTP and HTTPS;
// then what an HTTPS listener does with clients that speak no TLS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "lwBothListeners.h"
#include "lwHTTPClient.h"
#include "lwHttpdProcess.h"
#include "lwProgramRun.h"
#include "lwRawClient.h"
#include "lwTestKit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lwhttpdtest;

namespace {

using lwhttpd = BothListeners;
LW_ON_BOTH_LISTENERS(lwhttpd);

TEST_P(lwhttpd, ServesPluginFilesAndErrorsOverOneKeptConnection) {
  // Declared before the process, and so destroyed after it: the folder with the settings and the
  // served files outlives the server that uses them.
  ScratchFolder scratch;
  HttpdProcess httpd(scratch, "greeting = hello\n", Listen());
  ASSERT_GT(httpd.Port(), 0);
  RawClient client = Connect(httpd.Port());
  ASSERT_TRUE(client.Connected());
  // All eight requests go out in one write, before an answer is read. The server has to split them
  // apart and answer in order on this one connection.
  ASSERT_TRUE(client.Send(GetRequest("/prg/Hello?AMT=5+6") + GetRequest("/style.css") + GetRequest("/prg/nothing") +
                          GetRequest("/viewsource?../secret.txt") + GetRequest("/prg/throw") +
                          GetRequest("/prg/status?code=204") + GetRequest("/prg/status?code=101") +
                          GetRequest("/prg/hello")));
  std::string replies = client.ReadResponses(8);
  ASSERT_EQ(RawClient::CountResponses(replies), 8) << replies;
  EXPECT_FALSE(client.Closed());
  // The blank after the digits keeps this to status lines: the access-log form "HTTP/1.1\" 200"
  // would not match, having a quote there.
  std::regex status("HTTP/1.1 (\\d+) ");
  std::vector<std::string> statuses;
  for (std::sregex_iterator it(replies.begin(), replies.end(), status), end; it != end; ++it) {
    statuses.push_back((*it)[1]);
  }
  // Matched to the requests by position. The climb out of the root with ../ is a plain 404, an
  // entry point that throws is a 500, and so is one that asks for status 101. None of them ends
  // the connection, since the eighth request still gets its 200.
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "200", "404", "404", "500", "204", "500", "200"}));
  // The plug-in's good field must arrive as a whole line, while nothing of its bad ones may reach
  // the wire in any of the eight answers.
  EXPECT_NE(replies.find("\r\nX-Good: fine\r\n"), std::string::npos);
  EXPECT_EQ(replies.find("Injected"), std::string::npos);
  EXPECT_EQ(replies.find("X-Bad"), std::string::npos);
  // The blank line before the text pins it to the start of a body: the greeting from the settings,
  // then AMT with its plus decoded to a space. The request spelled the entry point "Hello", so the
  // case of the name does not matter.
  EXPECT_NE(replies.find("\r\n\r\nhello|5 6"), std::string::npos);
  EXPECT_NE(replies.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(replies.find("body { margin: 0 }"), std::string::npos);
  EXPECT_EQ(replies.find("secret"), std::string::npos);

  // Only the eighth request can produce this text, as the first has a capital H and a query.
  // Waiting for the last line means the earlier ones can be looked for in the same output.
  std::string log = httpd.OutputOnce("/prg/hello HTTP/1.1\" 200");
  EXPECT_NE(log.find("lwhttpd serving " + Scheme() + "://127.0.0.1:" + std::to_string(httpd.Port()) + "\n"),
            std::string::npos);
  // The log keeps the target as it was sent: capital H, and the plus not decoded. The leading line
  // end requires the address to start its line.
  EXPECT_TRUE(std::regex_search(log, std::regex("\n127\\.0\\.0\\.1 - - \\[[^\\]]+\\] \"GET /prg/Hello\\?AMT=5\\+6 HTTP/1\\.1\" 200 ")))
      << log;
  EXPECT_NE(log.find("\"GET /viewsource?../secret.txt HTTP/1.1\" 404 "), std::string::npos);
}

TEST_P(lwhttpd, RefusesToStartWithBadPluginOrSettings) {
  ScratchFolder scratch;
  struct Case {
    std::string settings;
    std::vector<std::string> arguments;  // replaces the plug-in arguments when not empty
    // The rows keep two kinds apart: 2 for a command line that is wrong in itself, 1 for settings
    // or a plug-in that fail when they are loaded.
    int exitStatus;
    std::string message;
  } cases[] = {
      {"greeting = hi\n\ncolour = red\n", {}, 1, "test.settings:3: unknown setting 'colour'"},
      {"# settings\ngreeting hi\n", {}, 1, "test.settings:2: malformed line"},
      {"failLoad = yes\n", {}, 1, "load procedure failed: TestPlugin 7 in LOAD: asked to fail"},
      {"refuse = please\n", {}, 1, "refused its settings"},
      {"", {"--plugin", (scratch / "missing.so").string()}, 1, "missing.so: cannot be loaded"},
      {"", {"--plugin", (scratch / "www/style.css").string()}, 1, "cannot be loaded"},
      {"", {"--settings", "x.settings"}, 2, "must follow the --plugin"},
      {"", {"--listen", "127.0.0.1:99999"}, 2, "--listen takes HOST:PORT"},
      {"", {"--workers", "0"}, 2, "--workers takes a number"},
      {"", {"--max-streams", "0"}, 2, "--max-streams takes a number"},
      {"", {"--colour", "red"}, 2, "unknown option --colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The common part names no plug-in, so the row that gives only --settings really has no
    // --plugin before it. Port 0 lets the system choose a free one.
    std::vector<std::string> argv = Listen({lwtest::BuiltProgram("platform/httpd/lwhttpd"), "--root",
                                            (scratch / "www").string(), "--listen", "127.0.0.1:0"});
    if (c.arguments.empty()) {
      argv.insert(argv.end(), {"--plugin", LW_TEST_PLUGIN, "--settings", scratch.Settings(c.settings).string()});
    } else {
      argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    }
    lwtest::ProgramResult result = lwtest::RunProgram(argv, "", {}, 20s);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // A refusal has to come before the server announces itself; a supervisor reading the output
    // must not see a start that then fails.
    EXPECT_EQ(result.out.find("lwhttpd serving"), std::string::npos);
  }
}

TEST_P(lwhttpd, AnswersOversizedRequestsAndCloses) {
  ScratchFolder scratch;
  HttpdProcess httpd(scratch, "", Listen());
  ASSERT_GT(httpd.Port(), 0);
  std::string bigField = "X-Big: " + std::string(17 * 1024, 'a') + "\r\n";
  // The two 413 rows reach the limit differently. The first announces 2000000 bytes but sends
  // 100000, so the answer cannot wait for the whole body. The second announces no length: its
  // first chunk is 0x100000 = 1048576 bytes, and 16 more follow, 1048592 together, so the server
  // has to add up the chunks.
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET /style.css HTTP/1.1\r\nHost: h\r\n" + bigField + "\r\n", "HTTP/1.1 431 "},
      {"POST /prg/hello HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 2000000\r\n\r\n" + std::string(100000, 'a'),
       "HTTP/1.1 413 "},
      {"POST /prg/hello HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" +
           std::string(0x100000, 'a') + "\r\n10\r\n" + std::string(16, 'a') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 "},
      {"BROKEN\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RawClient client = Connect(httpd.Port());
    client.Send(c.request);  // the server may close before taking all of it
    std::string reply = client.ReadToClose();
    // rfind with position 0 can match only at the very start, so this tests a prefix without
    // searching the rest of the reply.
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply.substr(0, 200);
    EXPECT_TRUE(client.Closed());
  }
  // A body just under the limit is served.
  RawClient client = Connect(httpd.Port());
  // 4 bytes of "AMT=" and 1048572 digits make 1048576, which is 16 bytes fewer than the chunked
  // body refused above.
  std::string body = "AMT=" + std::string(1024 * 1024 - 4, '7');
  client.Send("POST /prg/hello HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(client.ReadResponses(1).rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST_P(lwhttpd, ClosesAClientThatNeverFinishesItsRequest) {
  ScratchFolder scratch;
  HttpdProcess httpd(scratch, "", Listen({"--read-timeout", "300"}));
  ASSERT_GT(httpd.Port(), 0);
  // All three connect before the first wait, so their time-outs run side by side and not one after
  // another.
  RawClient partialHead = Connect(httpd.Port());
  RawClient partialBody = Connect(httpd.Port());
  RawClient idle = Connect(httpd.Port());
  // One request stops inside a field value, the other after 4 of the 100 body bytes it announced,
  // so the time-out is tried in both the head and the body.
  partialHead.Send("GET /prg/hello HTTP/1.1\r\nHost: h\r\nX-Slow: ");
  partialBody.Send("POST /prg/hello HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nAMT=");
  // The close comes without an answer: not even an error status is sent for a request that never
  // became whole.
  EXPECT_EQ(partialHead.ReadToClose(), "");
  EXPECT_TRUE(partialHead.Closed());
  EXPECT_EQ(partialBody.ReadToClose(), "");
  EXPECT_TRUE(partialBody.Closed());
  idle.ReadToClose();
  EXPECT_TRUE(idle.Closed());
}

TEST_P(lwhttpd, StopLetsRunningRequestsFinishAndUnloadsOnce) {
  ScratchFolder scratch;
  fs::path journal = scratch / "journal.txt";
  HttpdProcess httpd(scratch, "journal = " + journal.string() + "\n", Listen());
  ASSERT_GT(httpd.Port(), 0);
  RawClient slow = Connect(httpd.Port());
  RawClient idle = Connect(httpd.Port());
  ASSERT_TRUE(slow.Send(GetRequest("/prg/slow?ms=300")));
  // The stop must find the entry point running. Signalled earlier, the server might not have read
  // the request yet and could treat the connection as idle.
  ASSERT_TRUE(WaitFor([&] { return ReadText(journal).find("slow-start") != std::string::npos; }, 10s));

  ASSERT_TRUE(httpd.Stop());
  std::string reply = slow.ReadToClose();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  // The request did not ask for a close; the server adds the field because it is stopping, which
  // tells the client not to send another request here.
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_NE(reply.find("slow done"), std::string::npos);
  idle.ReadToClose();
  EXPECT_TRUE(idle.Closed());
  // Comparing the whole journal proves the order and the counts at once: one load, one unload, and
  // the unload only after the slow entry point has ended.
  EXPECT_EQ(ReadText(journal), "load\nslow-start\nslow-end\nunload\n");
  EXPECT_NE(httpd.OutputOnce("lwhttpd stopped\n").find("lwhttpd stopped\n"), std::string::npos) << httpd.OutputOnce("");
}

// A reader of standard output (the access log and the status lines) that has stopped reading:
// with nothing running, the stop still ends within about its grace time.
TEST(lwhttpdStop, AStalledLogReaderHoldsUpTheStopNoLongerThanTheGrace) {
  ScratchFolder scratch;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Standard output is never read in this test, so the port has to come from this file and not
  // from the "serving" line.
  const std::string ready = (scratch / "ready.json").string();
  const std::vector<std::string> arguments = {lwtest::BuiltProgram("platform/httpd/lwhttpd"),
                                              "--root", (scratch / "www").string(),
                                              "--listen", "127.0.0.1:0",
                                              "--stop-grace", "300",
                                              "--ready-file", ready};
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they are added: the write end must become standard output before
  // the original descriptor is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // A failed ASSERT returns from the test at once; the destructor then still ends the server and
  // closes the pipe.
  struct Ending {
    pid_t pid;
    int reader;
    ~Ending() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);
      ::close(reader);
    }
  } ending{pid, out[0]};
  ASSERT_TRUE(WaitFor([&] { return fs::exists(ready); }, 10s));
  std::smatch port;
  // Kept in a named string because the match holds iterators into it, and port[1] is read again in
  // the loop below.
  const std::string readyText = ReadText(ready);
  ASSERT_TRUE(std::regex_search(readyText, port, std::regex("\"port\": (\\d+)")));

  // Log lines of 4 KB each until the pipe is full and the log's writer waits in its write.
  auto buffered = [&] {
    int bytes = 0;
    ::ioctl(out[0], FIONREAD, &bytes);
    return bytes;
  };
  // The target leaves room for about two log lines. With a pipe of 65536 bytes it is 57344,
  // reached after some fourteen requests; the bound of 64 ends the loop if the lines never arrive.
  const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
  for (int i = 0; i < 64 && buffered() < capacity - 8192; ++i) {
    RawClient client(std::stoi(port[1]));
    client.Send("GET /style.css?" + std::string(4000, 'a') + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    client.ReadToClose();
  }
  // An answer can reach its client before its log line reaches the pipe, so the count may still be
  // rising after the loop.
  ASSERT_TRUE(WaitFor([&] { return buffered() >= capacity - 8192; }, 10s)) << buffered();

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = -1;
  // A successful wait also collects the exit status checked below; WNOHANG lets the poll give up
  // after its 10 s.
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s));
  // The grace and the process's end, on a slow (sanitizer) build too; two status lines and the
  // log's flush each waiting their full time for the reader would take 4 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Log lines that nobody reads do not make the stop a failure: the process exits by itself, with
  // 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Only over TLS: a TLS listener meeting clients that never finish a handshake.
TEST(lwhttpdTls, GivesNoPageToAPlainRequestAndClosesClientsWithoutAHandshake) {
  ScratchFolder scratch;
  HttpdProcess httpd(scratch, "greeting = secure\n",
                     {"--tls-cert", ServerCertificate(), "--tls-key", ServerKey(), "--read-timeout", "500"});
  ASSERT_GT(httpd.Port(), 0);
  RawClient plain(httpd.Port());
  plain.Send(GetRequest("/prg/hello"));
  // Only the page is ruled out, by the greeting that would open it. The server may send other
  // bytes before it closes.
  EXPECT_EQ(plain.ReadToClose().find("secure|"), std::string::npos);
  // Closed within the read timeout: one that never starts its handshake, and one that stops in
  // the middle of its hello (a record head announcing 256 bytes, and one of them).
  RawClient silent(httpd.Port());
  RawClient halfHello(httpd.Port());
  // The length is given because the bytes include a zero, at which a string made from the bare
  // literal would end after four of them.
  halfHello.Send(std::string("\x16\x03\x01\x01\x00\x01", 6));
  for (RawClient* client : {&silent, &halfHello}) {
    EXPECT_EQ(client->ReadToClose(), "");
    EXPECT_TRUE(client->Closed());
  }
}

// --listen takes an IPv6 address in brackets; the server answers there (and not on IPv4).
TEST_P(lwhttpd, ListensOnAnIpv6Address) {
  ScratchFolder scratch;
  HttpdProcess httpd(scratch, "greeting = six\n", Listen({"--listen", "[::1]:0"}));
  ASSERT_GT(httpd.Port(), 0);
  const std::string port = std::to_string(httpd.Port());
  EXPECT_NE(httpd.OutputOnce("lwhttpd serving").find("lwhttpd serving " + Scheme() + "://[::1]:" + port),
            std::string::npos);
  // The address matters here, so the request goes through a client that takes a whole URL; the raw
  // client is given only a port.
  lwHTTPClient client;
  auto response = client.Execute(Scheme() + "://[::1]:" + port + "/prg/hello?AMT=6");
  ASSERT_TRUE(response) << client.ErrorMessage();
  EXPECT_EQ(response->Content, "six|6");
  // The same port on IPv4 must give no response at all, which shows that the server listens on the
  // one address it was told.
  EXPECT_FALSE(client.Execute(Scheme() + "://127.0.0.1:" + port + "/prg/hello"));
}

}  // namespace
