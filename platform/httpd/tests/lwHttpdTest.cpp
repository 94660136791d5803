// lwhttpd as a program: start-up and its failures, the limits against hostile clients, keep-alive,
// HTTPS, the access log, and the orderly stop that unloads the plug-in once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "lwHTTPClient.h"
#include "lwPipedProcess.h"
#include "lwProgramRun.h"
#include "lwTestKit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A folder of its own for one test: the root, settings, journal and ready file.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "lwHttpdTestXXXXXX").string();
    path_ = mkdtemp(pattern.data());
    fs::create_directories(path_ / "www");
    std::ofstream(path_ / "www/style.css") << "body { margin: 0 }";
    std::ofstream(path_ / "secret.txt") << "secret";
  }
  ~Scratch() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  fs::path Settings(const std::string& text) const {
    std::ofstream(path_ / "test.settings") << text;
    return path_ / "test.settings";
  }

 private:
  fs::path path_;
};

// A client that sends exactly the given bytes and reads whatever comes back.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(fd_); }
  bool Connected() const { return connected_; }

  bool Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until `done(received)` holds, the peer closes, or the deadline passes.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds deadline = 10s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done(received_) && !closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      pollfd waiting{fd_, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  std::string ReadToClose(std::chrono::milliseconds deadline = 10s) {
    return ReadUntil([](const std::string&) { return false; }, deadline);
  }
  // Reads until `count` complete responses (head and Content-Length body) are in.
  std::string ReadResponses(int count) {
    return ReadUntil([count](const std::string& text) { return CountResponses(text) >= count; });
  }
  bool Closed() const { return closed_; }
  void Forget() { received_.clear(); }

  static int CountResponses(const std::string& text) {
    int count = 0;
    std::size_t at = 0;
    while (true) {
      std::size_t headEnd = text.find("\r\n\r\n", at);
      if (headEnd == std::string::npos) return count;
      std::smatch length;
      std::string head = text.substr(at, headEnd - at);
      std::size_t body = 0;
      if (std::regex_search(head, length, std::regex("Content-Length: (\\d+)", std::regex::icase))) {
        body = std::stoul(length[1]);
      }
      if (text.size() < headEnd + 4 + body) return count;
      at = headEnd + 4 + body;
      ++count;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// lwhttpd with the test plug-in, started on a free port and stopped at the end.
class Httpd {
 public:
  Httpd(const Scratch& scratch, const std::string& settings, std::vector<std::string> extra = {}) {
    readyFile_ = scratch / "ready.json";
    std::vector<std::string> argv = {lwtest::BuiltProgram("platform/httpd/lwhttpd"),
                                     "--root", (scratch / "www").string(),
                                     "--listen", "127.0.0.1:0",
                                     "--plugin", LW_TEST_PLUGIN,
                                     "--settings", scratch.Settings(settings).string(),
                                     "--ready-file", readyFile_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<lwtest::PipedProcess>(argv);
    // The address line comes first, the ready file right after it; an early exit closes the pipes.
    bool serving = process_->ReadUntil(
        [](const std::string& out) {
          std::size_t line = out.find("lwhttpd serving ");
          return line != std::string::npos && out.find('\n', line) != std::string::npos;
        },
        20s);
    if (!serving || !WaitFor([&] { return fs::exists(readyFile_); }, 10s)) {
      process_->Finish(5s);
      ADD_FAILURE() << "lwhttpd did not start:\n" << process_->Out() << process_->Err();
      return;
    }
    std::string json = ReadText(readyFile_);
    std::smatch match;
    if (std::regex_search(json, match, std::regex("\"port\": (\\d+)"))) port_ = std::stoi(match[1]);
    if (std::regex_search(json, match, std::regex("\"pid\": (\\d+)"))) pid_ = std::stoi(match[1]);
  }
  ~Httpd() {
    if (process_ && pid_ > 0) kill(pid_, SIGKILL);
  }

  int Port() const { return port_; }
  // SIGTERM, then the exit status within 10 s (-1 when it did not end).
  int Stop() {
    kill(pid_, SIGTERM);
    int status = process_->Finish(10s);
    pid_ = -1;
    return status;
  }
  std::string Output() {
    process_->ReadUntil([](const std::string&) { return false; }, 50ms);
    return process_->Out();
  }
  bool WaitForOutput(const std::string& text) {
    return process_->ReadUntil([&](const std::string& out) { return out.find(text) != std::string::npos; }, 10s);
  }

 private:
  std::unique_ptr<lwtest::PipedProcess> process_;
  fs::path readyFile_;
  int port_ = 0;
  int pid_ = -1;
};

TEST(lwhttpd, ServesPluginFilesAndErrorsOverOneKeptConnection) {
  Scratch scratch;
  Httpd httpd(scratch, "greeting = hello\n");
  ASSERT_GT(httpd.Port(), 0);
  RawClient client(httpd.Port());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send(Get("/prg/Hello?AMT=5+6") + Get("/style.css") + Get("/prg/nothing") +
                          Get("/viewsource?../secret.txt") + Get("/prg/throw") + Get("/prg/hello")));
  std::string replies = client.ReadResponses(6);
  ASSERT_EQ(RawClient::CountResponses(replies), 6) << replies;
  EXPECT_FALSE(client.Closed());
  std::regex status("HTTP/1.1 (\\d+) ");
  std::vector<std::string> statuses;
  for (std::sregex_iterator it(replies.begin(), replies.end(), status), end; it != end; ++it) {
    statuses.push_back((*it)[1]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "200", "404", "404", "500", "200"}));
  EXPECT_NE(replies.find("\r\n\r\nhello|5 6"), std::string::npos);
  EXPECT_NE(replies.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(replies.find("body { margin: 0 }"), std::string::npos);
  EXPECT_EQ(replies.find("secret"), std::string::npos);

  ASSERT_TRUE(httpd.WaitForOutput("/prg/hello HTTP/1.1\" 200"));
  std::string log = httpd.Output();
  EXPECT_NE(log.find("lwhttpd serving http://127.0.0.1:" + std::to_string(httpd.Port()) + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("127.0.0.1 \"GET /prg/Hello?AMT=5+6 HTTP/1.1\" 200 "), std::string::npos);
  EXPECT_NE(log.find("\"GET /viewsource?../secret.txt HTTP/1.1\" 404 "), std::string::npos);
}

TEST(lwhttpd, RefusesToStartWithBadPluginOrSettings) {
  Scratch scratch;
  struct Case {
    std::string settings;
    std::vector<std::string> arguments;  // replaces the plug-in arguments when not empty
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
      {"", {"--colour", "red"}, 2, "unknown option --colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv = {lwtest::BuiltProgram("platform/httpd/lwhttpd"), "--root",
                                     (scratch / "www").string(), "--listen", "127.0.0.1:0"};
    if (c.arguments.empty()) {
      argv.insert(argv.end(), {"--plugin", LW_TEST_PLUGIN, "--settings", scratch.Settings(c.settings).string()});
    } else {
      argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    }
    lwtest::ProgramResult result = lwtest::RunProgram(argv, "", {}, 20s);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("lwhttpd serving"), std::string::npos);
  }
}

TEST(lwhttpd, AnswersOversizedRequestsAndCloses) {
  Scratch scratch;
  Httpd httpd(scratch, "");
  ASSERT_GT(httpd.Port(), 0);
  std::string bigField = "X-Big: " + std::string(17 * 1024, 'a') + "\r\n";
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
    RawClient client(httpd.Port());
    client.Send(c.request);  // the server may close before taking all of it
    std::string reply = client.ReadToClose();
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply.substr(0, 200);
    EXPECT_TRUE(client.Closed());
  }
  // A body just under the limit is served.
  RawClient client(httpd.Port());
  std::string body = "AMT=" + std::string(1024 * 1024 - 4, '7');
  client.Send("POST /prg/hello HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(client.ReadResponses(1).rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST(lwhttpd, ClosesAClientThatNeverFinishesItsRequest) {
  Scratch scratch;
  Httpd httpd(scratch, "", {"--read-timeout", "300"});
  ASSERT_GT(httpd.Port(), 0);
  RawClient partialHead(httpd.Port());
  RawClient partialBody(httpd.Port());
  RawClient idle(httpd.Port());
  partialHead.Send("GET /prg/hello HTTP/1.1\r\nHost: h\r\nX-Slow: ");
  partialBody.Send("POST /prg/hello HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nAMT=");
  EXPECT_EQ(partialHead.ReadToClose(), "");
  EXPECT_TRUE(partialHead.Closed());
  EXPECT_EQ(partialBody.ReadToClose(), "");
  EXPECT_TRUE(partialBody.Closed());
  idle.ReadToClose();
  EXPECT_TRUE(idle.Closed());
}

TEST(lwhttpd, StopLetsRunningRequestsFinishAndUnloadsOnce) {
  Scratch scratch;
  fs::path journal = scratch / "journal.txt";
  Httpd httpd(scratch, "journal = " + journal.string() + "\n");
  ASSERT_GT(httpd.Port(), 0);
  RawClient slow(httpd.Port());
  RawClient idle(httpd.Port());
  ASSERT_TRUE(slow.Send(Get("/prg/slow?ms=300")));
  ASSERT_TRUE(WaitFor([&] { return ReadText(journal).find("slow-start") != std::string::npos; }, 10s));

  EXPECT_EQ(httpd.Stop(), 0);
  std::string reply = slow.ReadToClose();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_NE(reply.find("slow done"), std::string::npos);
  idle.ReadToClose();
  EXPECT_TRUE(idle.Closed());
  EXPECT_EQ(ReadText(journal), "load\nslow-start\nslow-end\nunload\n");
}

TEST(lwhttpd, ServesHttps) {
  Scratch scratch;
  ASSERT_FALSE(lwtest::CaFile().empty());
  fs::path certs = fs::path(lwtest::CaFile()).parent_path();
  Httpd httpd(scratch, "greeting = secure\n",
              {"--tls-cert", (certs / "server.pem").string(), "--tls-key", (certs / "server.key").string()});
  ASSERT_GT(httpd.Port(), 0);
  setenv("SSL_CERT_FILE", lwtest::CaFile().c_str(), 1);
  lwHTTPClient client;
  auto response = client.Execute("https://localhost:" + std::to_string(httpd.Port()) + "/prg/hello?AMT=1");
  ASSERT_TRUE(response) << client.ErrorMessage();
  EXPECT_EQ(response->StatusCode, 200);
  EXPECT_EQ(response->Content, "secure|1");
  // A plain HTTP request to the HTTPS port gets no page.
  RawClient plain(httpd.Port());
  plain.Send(Get("/prg/hello"));
  EXPECT_EQ(plain.ReadToClose().find("secure|"), std::string::npos);
}

}  // namespace
