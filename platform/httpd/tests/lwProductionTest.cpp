// lwhttpd as it runs in production: behind HAProxy (PROXY v2, HTTP health checks) and nginx
// (PROXY v1 from its stream proxy), a certificate and an access log rotated under it, a
// configuration file, and systemd's notify socket and socket activation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "lwHttpdProcess.h"
#include "lwPeerProcess.h"
#include "lwProgramRun.h"
#include "lwRawClient.h"
#include "lwTestKit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lwhttpdtest;

namespace {

// The balancers reach lwhttpd from addresses of their own on loopback, so that the client's
// address (127.0.0.1) and the balancer's differ.
constexpr const char* kHaproxySource = "127.0.0.3";
constexpr const char* kNginxSource = "127.0.0.4";

// The status line and body of one GET through a fresh connection.
std::string Fetch(int port, const std::string& target, const std::string& extraFields = "") {
  RawClient client(port);
  client.Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extraFields + "Connection: close\r\n\r\n");
  std::string reply = client.ReadToClose();
  std::size_t headEnd = reply.find("\r\n\r\n");
  if (headEnd == std::string::npos) return reply;
  return reply.substr(0, reply.find("\r\n")) + "|" + reply.substr(headEnd + 4);
}

std::string Body(int port, const std::string& target, const std::string& extraFields = "") {
  std::string reply = Fetch(port, target, extraFields);
  if (reply.rfind("HTTP/1.1 200 ", 0) != 0) return reply;
  return reply.substr(reply.find('|') + 1);
}

std::unique_ptr<lwtest::PeerProcess> StartHaproxy(const ScratchFolder& scratch, const std::vector<int>& backends) {
  const int port = lwtest::FreePort();
  std::string servers;
  for (std::size_t i = 0; i < backends.size(); ++i) {
    servers += "  server b" + std::to_string(i) + " 127.0.0.1:" + std::to_string(backends[i]) +
               " send-proxy-v2 check check-send-proxy inter 100 fall 1 rise 1 source " + kHaproxySource + "\n";
  }
  fs::path config = scratch / "haproxy.cfg";
  std::ofstream(config) << "global\n  maxconn 256\n"
                           "defaults\n  mode http\n  timeout connect 2s\n  timeout client 10s\n"
                           "  timeout server 10s\n  retries 2\n  option redispatch\n"
                           "frontend web\n  bind 127.0.0.1:" << port << "\n  default_backend shop\n"
                           "backend shop\n  balance roundrobin\n  option httpchk GET /health\n"
                           // A kept connection that the server closes as the request goes out
                           // (its stop closes idle ones) is tried again, as in production.
                           "  retry-on all-retryable-errors\n"
                           "  http-check expect status 200\n" << servers;
  lwtest::PeerOptions options;
  options.ready_ports = {{"port", port}};
  return lwtest::PeerProcess::Start("haproxy", {"/usr/sbin/haproxy", "-db", "-f", config.string()}, options);
}

std::unique_ptr<lwtest::PeerProcess> StartNginxStream(const ScratchFolder& scratch, int backend) {
  const int port = lwtest::FreePort();
  fs::path dir = scratch / "nginx";
  fs::create_directories(dir);
  fs::path config = dir / "nginx.conf";
  std::ofstream(config) << "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
                           "daemon off;\nmaster_process off;\npid " << (dir / "nginx.pid").string() << ";\n"
                           "error_log " << (dir / "error.log").string() << " warn;\n"
                           "events { worker_connections 64; }\n"
                           "stream {\n  server {\n    listen 127.0.0.1:" << port << ";\n"
                           "    proxy_pass 127.0.0.1:" << backend << ";\n    proxy_protocol on;\n"
                           "    proxy_bind " << kNginxSource << ";\n  }\n}\n";
  lwtest::PeerOptions options;
  options.ready_ports = {{"port", port}};
  return lwtest::PeerProcess::Start("nginx-stream", {"/usr/sbin/nginx", "-p", dir.string(), "-c", config.string(),
                                                     "-e", (dir / "error.log").string()}, options);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// The access-log lines of requests for `path`.
std::vector<std::string> LogLinesFor(const fs::path& log, const std::string& path) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(ReadText(log))) {
    if (line.find("\"GET " + path) != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST(lwBehindBalancer, HaproxyWithProxyV2AndHealthChecksDrainsAStoppingServer) {
  ScratchFolder scratch;
  const std::vector<std::string> behindHaproxy = {"--proxy-protocol", "--trusted-proxy", kHaproxySource,
                                                  "--health", "/health", "--stop-grace", "3000"};
  std::vector<std::string> oneFlags = behindHaproxy;
  oneFlags.insert(oneFlags.end(), {"--access-log", (scratch / "one.log").string()});
  HttpdProcess one(scratch, "greeting = one\n", oneFlags, "one");
  HttpdProcess two(scratch, "greeting = two\n", behindHaproxy, "two");
  ASSERT_GT(one.Port(), 0);
  ASSERT_GT(two.Port(), 0);
  auto haproxy = StartHaproxy(scratch, {one.Port(), two.Port()});
  ASSERT_TRUE(haproxy);
  const int port = haproxy->Port("port");

  // Both pass their health checks, and each sees the client, not haproxy.
  std::set<std::string> answers;
  ASSERT_TRUE(WaitFor([&] {
    answers.insert(Body(port, "/prg/hello?AMT=1"));
    return answers.size() >= 2;
  }, 10s)) << haproxy->Output();
  EXPECT_EQ(answers, (std::set<std::string>{"one|1", "two|1"}));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Body(port, "/prg/client"), "127.0.0.1 http");
  EXPECT_TRUE(WaitFor([&] { return !LogLinesFor(scratch / "one.log", "/prg/client").empty(); }, 5s));
  for (const std::string& line : LogLinesFor(scratch / "one.log", "/prg/client")) {
    EXPECT_EQ(line.rfind("127.0.0.1 - - [", 0), 0u) << line;
  }

  // Only haproxy may open a connection: a client straight to lwhttpd is closed unanswered, even
  // with a PROXY header of its own.
  RawClient direct(one.Port());
  direct.Send("PROXY TCP4 6.6.6.6 127.0.0.1 1 80\r\nGET /prg/client HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(direct.ReadToClose(), "");

  // A stop: the health path answers 503 at once, haproxy takes `one` out of rotation while it
  // still answers, and no request through haproxy fails meanwhile.
  one.Signal(SIGTERM);
  std::string failures;
  bool drained = WaitFor([&] {
    std::string body = Body(port, "/prg/hello?AMT=2");
    if (body != "one|2" && body != "two|2") failures += body + "\n";
    return body == "two|2" && Body(port, "/prg/hello?AMT=2") == "two|2" && Body(port, "/prg/hello?AMT=2") == "two|2";
  }, 3s);
  EXPECT_TRUE(drained) << haproxy->Output();
  EXPECT_EQ(failures, "") << haproxy->Output();
  EXPECT_TRUE(WaitFor([&] { return ReadText(scratch / "one.log").find("\"GET /health HTTP/1.0\" 503 ") != std::string::npos; }, 3s))
      << ReadText(scratch / "one.log");
  EXPECT_TRUE(one.Stop());
}

TEST(lwBehindBalancer, NginxStreamProxyProtocolV1NamesTheClient) {
  ScratchFolder scratch;
  HttpdProcess httpd(scratch, "greeting = x\n", {"--proxy-protocol", "--trusted-proxy", std::string(kNginxSource) + "/32"});
  ASSERT_GT(httpd.Port(), 0);
  auto nginx = StartNginxStream(scratch, httpd.Port());
  ASSERT_TRUE(nginx);
  const int port = nginx->Port("port");
  EXPECT_EQ(Body(port, "/prg/client"), "127.0.0.1 http");
  // The forwarded fields come from nginx's own client here, not from a trusted proxy: ignored.
  EXPECT_EQ(Body(port, "/prg/client", "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-Proto: https\r\n"), "127.0.0.1 http");
  // Keep-alive after the header: two requests on the one proxied connection.
  RawClient kept(port);
  kept.Send(GetRequest("/prg/client") + GetRequest("/prg/client"));
  EXPECT_EQ(RawClient::CountResponses(kept.ReadResponses(2)), 2);
}

TEST(lwBehindBalancer, ForwardedForIsBelievedOnlyFromATrustedPeer) {
  ScratchFolder scratch;
  // The test connects from 127.0.0.1: trusted by one server, not by the other.
  HttpdProcess trusting(scratch, "greeting = x\n", {"--trusted-proxy", "127.0.0.0/8"}, "trusting");
  HttpdProcess wary(scratch, "greeting = x\n", {"--trusted-proxy", "10.0.0.1"}, "wary");
  ASSERT_GT(trusting.Port(), 0);
  ASSERT_GT(wary.Port(), 0);
  const std::string forwarded = "X-Forwarded-For: 6.6.6.6, 203.0.113.9\r\nX-Forwarded-Proto: https\r\n";
  EXPECT_EQ(Body(trusting.Port(), "/prg/client", forwarded), "203.0.113.9 https");
  EXPECT_EQ(Body(wary.Port(), "/prg/client", forwarded), "127.0.0.1 http");
}

TEST(lwHealth, AnswersOkThenServiceUnavailableThroughoutTheDrain) {
  ScratchFolder scratch;
  HttpdProcess httpd(scratch, "greeting = x\n", {"--health", "/health", "--stop-grace", "1500"});
  ASSERT_GT(httpd.Port(), 0);
  EXPECT_EQ(Fetch(httpd.Port(), "/health"), "HTTP/1.1 200 OK|ok\n");
  const auto stopAt = std::chrono::steady_clock::now();
  httpd.Signal(SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return Fetch(httpd.Port(), "/health") == "HTTP/1.1 503 Service Unavailable|stopping\n"; }, 1s));
  // Other requests are still answered while balancers take notice.
  EXPECT_EQ(Body(httpd.Port(), "/prg/hello?AMT=3"), "x|3");
  EXPECT_TRUE(httpd.Stop());
  EXPECT_GE(std::chrono::steady_clock::now() - stopAt, 1400ms);
}

// A TLS client that does not check the certificate: the common name it was shown.
class TlsProbe {
 public:
  // `prefix`: bytes sent before the handshake (a PROXY header, as a TCP balancer sends it).
  explicit TlsProbe(int port, const std::string& prefix = "") {
    context_ = SSL_CTX_new(TLS_client_method());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!prefix.empty() && ::send(fd_, prefix.data(), prefix.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(prefix.size())) {
      return;
    }
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) return;
    X509* certificate = SSL_get1_peer_certificate(ssl_);
    char name[256] = {};
    if (certificate) X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    X509_free(certificate);
    commonName_ = name;
  }
  ~TlsProbe() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(context_);
  }
  const std::string& CommonName() const { return commonName_; }
  // One request on the connection: the status line of its answer.
  std::string Get(const std::string& target) {
    if (commonName_.empty()) return {};
    std::string request = GetRequest(target);
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) return {};
    char buffer[4096];
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    std::string reply = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    return reply.substr(0, reply.find("\r\n"));
  }

 private:
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  std::string commonName_;
};

// Trusted peers that misbehave: a header in dribbles is still read whole (and not a byte more),
// a silent one or a broken one is closed, and a TLS handshake may follow the header.
TEST(lwBehindBalancer, ProxyHeaderFromHostileOrSlowPeers) {
  ScratchFolder scratch;
  const fs::path certs = fs::path(lwtest::CaFile()).parent_path();
  HttpdProcess plain(scratch, "greeting = x\n",
                     {"--proxy-protocol", "--trusted-proxy", "127.0.0.1", "--read-timeout", "500"}, "plain");
  HttpdProcess tls(scratch, "greeting = x\n",
                   {"--proxy-protocol", "--trusted-proxy", "127.0.0.1", "--tls-cert", (certs / "server.pem").string(),
                    "--tls-key", (certs / "server.key").string()}, "tls");
  ASSERT_GT(plain.Port(), 0);
  ASSERT_GT(tls.Port(), 0);

  const std::string header = "PROXY TCP4 198.51.100.7 127.0.0.1 40000 80\r\n";
  RawClient dribble(plain.Port());
  for (std::size_t at = 0; at < header.size(); at += 7) {
    ASSERT_TRUE(dribble.Send(header.substr(at, 7)));
    std::this_thread::sleep_for(20ms);  // each piece its own segment
  }
  dribble.Send("GET /prg/client HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string answer = dribble.ReadToClose();
  EXPECT_NE(answer.find("\r\n\r\n198.51.100.7 http"), std::string::npos) << answer;

  RawClient silent(plain.Port());
  EXPECT_EQ(silent.ReadToClose(3s), "");
  EXPECT_TRUE(silent.Closed());  // by the read time-out, not left open
  RawClient partial(plain.Port());
  partial.Send("PROXY TCP4 198.51.100.7");
  EXPECT_EQ(partial.ReadToClose(3s), "");
  EXPECT_TRUE(partial.Closed());
  RawClient bare(plain.Port());
  bare.Send(GetRequest("/prg/client"));
  EXPECT_EQ(bare.ReadToClose(), "");

  TlsProbe overTls(tls.Port(), "PROXY TCP6 2001:db8::9 ::1 40000 443\r\n");
  EXPECT_EQ(overTls.CommonName().empty(), false);
  EXPECT_EQ(overTls.Get("/prg/client"), "HTTP/1.1 200 OK");
}

// The per-address limit counts the clients the balancer names, not the balancer.
TEST(lwBehindBalancer, PerAddressLimitCountsTheNamedClients) {
  ScratchFolder scratch;
  HttpdProcess httpd(scratch, "greeting = x\n",
                     {"--proxy-protocol", "--trusted-proxy", "127.0.0.1", "--max-per-address", "1"});
  ASSERT_GT(httpd.Port(), 0);
  auto connectAs = [&](const std::string& client) {
    auto connection = std::make_unique<RawClient>(httpd.Port());
    connection->Send("PROXY TCP4 " + client + " 127.0.0.1 40000 80\r\n" + GetRequest("/prg/client"));
    return connection;
  };
  auto first = connectAs("198.51.100.1");
  EXPECT_NE(first->ReadResponses(1).find("198.51.100.1 http"), std::string::npos);
  auto second = connectAs("198.51.100.2");  // another client: both stay
  EXPECT_NE(second->ReadResponses(1).find("198.51.100.2 http"), std::string::npos);
  auto again = connectAs("198.51.100.1");  // the same client: its idle connection makes room
  EXPECT_NE(again->ReadResponses(1).find("198.51.100.1 http"), std::string::npos);
  first->ReadToClose(3s);
  EXPECT_TRUE(first->Closed());
  EXPECT_TRUE(second->Send(GetRequest("/prg/client")));
  EXPECT_NE(second->ReadResponses(2).find("198.51.100.2 http"), std::string::npos);
}

TEST(lwRotation, SighupServesARenewedCertificateToNewConnectionsOnly) {
  ScratchFolder scratch;
  const fs::path certs = fs::path(lwtest::CaFile()).parent_path();
  const fs::path cert = scratch / "tls.pem";
  const fs::path key = scratch / "tls.key";
  fs::copy_file(certs / "server.pem", cert);
  fs::copy_file(certs / "server.key", key);
  HttpdProcess httpd(scratch, "greeting = x\n", {"--tls-cert", cert.string(), "--tls-key", key.string()});
  ASSERT_GT(httpd.Port(), 0);
  TlsProbe before(httpd.Port());
  const std::string firstName = before.CommonName();
  ASSERT_FALSE(firstName.empty());
  ASSERT_EQ(before.Get("/style.css"), "HTTP/1.1 200 OK");

  // A renewal: new files in place, then SIGHUP.
  auto made = lwtest::RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                  "-subj", "/CN=renewed", "-keyout", key.string(), "-out", cert.string()});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  httpd.Signal(SIGHUP);
  httpd.OutputOnce("reloaded the TLS certificate");
  EXPECT_EQ(TlsProbe(httpd.Port()).CommonName(), "renewed");
  EXPECT_EQ(before.Get("/style.css"), "HTTP/1.1 200 OK");  // the open connection goes on

  // A broken file is refused, said so, and the renewed certificate stays.
  std::ofstream(cert, std::ios::trunc) << "not a certificate\n";
  httpd.Signal(SIGHUP);
  std::string output = httpd.OutputOnce("certificate reload refused");
  EXPECT_NE(output.find("certificate reload refused: " + cert.string() + ": not a usable certificate"),
            std::string::npos) << output;
  EXPECT_EQ(TlsProbe(httpd.Port()).CommonName(), "renewed");
}

TEST(lwRotation, SigusrOneReopensTheAccessLogWithoutLosingALine) {
  ScratchFolder scratch;
  const fs::path log = scratch / "access.log";
  HttpdProcess httpd(scratch, "greeting = x\n", {"--access-log", log.string()});
  ASSERT_GT(httpd.Port(), 0);
  RawClient kept(httpd.Port());
  ASSERT_TRUE(kept.Send(GetRequest("/prg/hello?AMT=before")));
  ASSERT_EQ(RawClient::CountResponses(kept.ReadResponses(1)), 1);
  ASSERT_TRUE(WaitFor([&] { return !LogLinesFor(log, "/prg/hello?AMT=before").empty(); }, 5s));

  // logrotate itself, with a configuration as the package's: move the file, then SIGUSR1.
  const fs::path config = scratch / "logrotate.conf";
  std::ofstream(config) << log.string() << " {\n  rotate 2\n  nocreate\n  postrotate\n    kill -USR1 "
                        << httpd.Pid() << "\n  endscript\n}\n";
  auto rotated = lwtest::RunProgram({"/usr/sbin/logrotate", "--force", "--state", (scratch / "state").string(),
                                     config.string()});
  ASSERT_EQ(rotated.exitStatus, 0) << rotated.err;
  ASSERT_TRUE(fs::exists(scratch / "access.log.1"));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(log); }, 5s));
  ASSERT_TRUE(kept.Send(GetRequest("/prg/hello?AMT=after")));  // the same connection
  ASSERT_EQ(RawClient::CountResponses(kept.ReadResponses(2)), 2);
  EXPECT_TRUE(WaitFor([&] { return LogLinesFor(log, "/prg/hello?AMT=after").size() == 1; }, 5s));
  EXPECT_EQ(LogLinesFor(scratch / "access.log.1", "/prg/hello?AMT=before").size(), 1u);
  EXPECT_TRUE(LogLinesFor(scratch / "access.log.1", "/prg/hello?AMT=after").empty());
}

TEST(lwConfigFile, SetsWhatFlagsWouldAndFlagsWin) {
  ScratchFolder scratch;
  const fs::path config = scratch / "lwhttpd.conf";
  std::ofstream(config) << "# as a package ships it\n"
                           "listen = 127.0.0.1:1\n"  // overridden by the flag HttpdProcess gives
                           "health = /up\n"
                           "trusted-proxy = 10.0.0.0/8, 127.0.0.1\n"
                           "access-log = " << (scratch / "from-config.log").string() << "\n";
  HttpdProcess httpd(scratch, "greeting = x\n", {"--config", config.string(), "--health", "/healthz"});
  ASSERT_GT(httpd.Port(), 0);
  EXPECT_EQ(Fetch(httpd.Port(), "/healthz"), "HTTP/1.1 200 OK|ok\n");
  EXPECT_EQ(Fetch(httpd.Port(), "/up").substr(0, 12), "HTTP/1.1 404");
  EXPECT_EQ(Body(httpd.Port(), "/prg/client", "X-Forwarded-For: 198.51.100.2\r\n"), "198.51.100.2 http");
  EXPECT_TRUE(WaitFor([&] { return !LogLinesFor(scratch / "from-config.log", "/prg/client").empty(); }, 5s));

  struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"colour = blue\n", "lwhttpd.conf:1: unknown setting 'colour'"},
      {"workers = many\n", "--workers takes a number from 1 to 1024, not 'many'"},
      {"proxy-protocol = maybe\n", "proxy-protocol takes yes or no"},
      {"proxy-protocol = yes\n", "--proxy-protocol needs --trusted-proxy"},
  };
  for (const auto& c : bad) {
    std::ofstream(config, std::ios::trunc) << c.text;
    auto run = lwtest::RunProgram({lwtest::BuiltProgram("platform/httpd/lwhttpd"), "--config", config.string()});
    EXPECT_EQ(run.exitStatus, 2) << c.text;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
  auto badProxy = lwtest::RunProgram({lwtest::BuiltProgram("platform/httpd/lwhttpd"), "--root",
                                      (scratch / "www").string(), "--listen", "127.0.0.1:0", "--trusted-proxy",
                                      "10.0.0.0/40"});
  EXPECT_EQ(badProxy.exitStatus, 1);
  EXPECT_NE(badProxy.err.find("'10.0.0.0/40'"), std::string::npos) << badProxy.err;
}

// systemd's side of the two protocols: a datagram socket as NOTIFY_SOCKET, and a listening
// socket passed as descriptor 3 with LISTEN_FDS=1 and LISTEN_PID set to the service's own pid.
class SystemdSide {
 public:
  SystemdSide() {
    notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", notifyPath_.c_str());
    ::bind(notify_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    inet.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&inet), sizeof inet);
    ::listen(listener_, 16);
    socklen_t length = sizeof inet;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&inet), &length);
    port_ = ntohs(inet.sin_port);
  }
  ~SystemdSide() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(notify_);
    ::close(listener_);
  }

  // Everything the child needs is made before fork: after it, in a process with threads, only
  // async-signal-safe calls are sound.
  void Start(const std::vector<std::string>& arguments, const fs::path& output) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> environment = {"LISTEN_FDS=1", "NOTIFY_SOCKET=" + notifyPath_,
                                            "LISTEN_PID=" + std::string(20, '\0')};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      std::string_view text(*variable);
      if (text.rfind("LISTEN_", 0) != 0 && text.rfind("NOTIFY_SOCKET=", 0) != 0) environment.emplace_back(text);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* pidDigits = environment[2].data() + std::strlen("LISTEN_PID=");
    pid_ = ::fork();
    if (pid_ != 0) {
      ::close(out);
      return;
    }
    // The service's own pid, as systemd sets it, written without the allocator.
    char reversed[20];
    int count = 0;
    for (pid_t pid = ::getpid(); pid > 0 && count < 20; pid /= 10) reversed[count++] = static_cast<char>('0' + pid % 10);
    for (int i = 0; i < count; ++i) pidDigits[i] = reversed[count - 1 - i];
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::dup2(listener_, 3);  // dup2 clears close-on-exec on the copy
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  // The next report, within the time.
  std::string Report(std::chrono::seconds within = 10s) {
    pollfd ready{notify_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(within).count())) != 1) return {};
    char buffer[1024];
    ssize_t n = ::recv(notify_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // The exit status once it has ended, within the time; -1 when it has not.
  int Ended(std::chrono::seconds within) {
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, within)) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  lwtest::TempDir dir_{"lwhttpd-systemd-"};
  std::string notifyPath_ = dir_.Path() + "/notify";
  int notify_ = -1;
  int listener_ = -1;
  int port_ = 0;
  pid_t pid_ = 0;
};

TEST(lwSystemd, ServesTheActivatedSocketAndReportsItsState) {
  ScratchFolder scratch;
  SystemdSide systemd;
  systemd.Start({lwtest::BuiltProgram("platform/httpd/lwhttpd"), "--root", (scratch / "www").string(),
                 "--plugin", LW_TEST_PLUGIN, "--tls-cert", (fs::path(lwtest::CaFile()).parent_path() / "server.pem").string(),
                 "--tls-key", (fs::path(lwtest::CaFile()).parent_path() / "server.key").string()},
                scratch / "output");
  std::string ready = systemd.Report();
  EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready << ReadText(scratch / "output");
  EXPECT_NE(ready.find("STATUS=serving https://127.0.0.1:" + std::to_string(systemd.Port())), std::string::npos)
      << ready;
  // The socket systemd bound, not one of its own (--listen was left at its default).
  TlsProbe probe(systemd.Port());
  EXPECT_EQ(probe.Get("/prg/hello"), "HTTP/1.1 200 OK");

  ::kill(systemd.Pid(), SIGHUP);  // what ExecReload does
  EXPECT_EQ(systemd.Report(), "RELOADING=1");
  EXPECT_NE(systemd.Report().find("READY=1"), std::string::npos);
  ::kill(systemd.Pid(), SIGTERM);
  EXPECT_NE(systemd.Report().find("STOPPING=1"), std::string::npos);
  EXPECT_EQ(systemd.Ended(10s), 0) << ReadText(scratch / "output");
}

// The text exposition format's rules, as a scraper's parser applies them: every line a comment
// (HELP, TYPE) or a sample "name{label="value",...} number"; a family's TYPE before its
// samples and given once; no sample twice; a histogram's buckets cumulative, ending with
// le="+Inf" equal to its _count. The samples by "name{labels}", or a failure message.
std::map<std::string, double> ParseExposition(const std::string& text, std::string& failure) {
  static const std::regex kHelp(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*)");
  static const std::regex kType(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
  static const std::regex kSample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\.)*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\.)*")*)?\})? (-?[0-9.e+]+|\+Inf|NaN))");
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;
  if (text.empty() || text.back() != '\n') failure = "the text does not end with a line end";
  double lastBucket = -1;
  for (const std::string& line : Lines(text)) {
    if (!failure.empty()) break;
    if (line.empty()) continue;
    std::smatch match;
    if (std::regex_match(line, match, kType)) {
      if (!types.emplace(match[1], match[2]).second) failure = "TYPE given twice: " + line;
      continue;
    }
    if (std::regex_match(line, kHelp)) continue;
    if (!std::regex_match(line, match, kSample)) {
      failure = "not a sample: " + line;
      break;
    }
    std::string name = match[1];
    std::string family = name;
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string ending = suffix;
      if (!types.count(family) && family.size() > ending.size() &&
          family.compare(family.size() - ending.size(), ending.size(), ending) == 0) {
        family = family.substr(0, family.size() - ending.size());
      }
    }
    if (!types.count(family)) failure = "a sample before its TYPE: " + line;
    const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
    if (types[family] == "counter" && !total) failure = "a counter not named _total: " + line;
    const double value = match[7] == "+Inf" ? 1e300 : std::stod(match[7]);
    if (!samples.emplace(name + match[2].str(), value).second) failure = "a sample given twice: " + line;
    if (name.size() > 7 && name.compare(name.size() - 7, 7, "_bucket") == 0) {
      if (value < lastBucket) failure = "histogram buckets not cumulative: " + line;
      lastBucket = value;
    }
  }
  for (const auto& [family, type] : types) {
    if (type != "histogram") continue;
    auto infinite = samples.find(family + "_bucket{le=\"+Inf\"}");
    auto count = samples.find(family + "_count");
    if (infinite == samples.end() || count == samples.end() || infinite->second != count->second) {
      failure = family + ": no +Inf bucket equal to _count";
    }
  }
  return samples;
}

TEST(lwMetrics, CountsAnswersInThePrometheusTextFormat) {
  ScratchFolder scratch;
  HttpdProcess httpd(scratch, "greeting = x\n", {"--metrics-listen", "127.0.0.1:0", "--queue", "0"});
  ASSERT_GT(httpd.Port(), 0);
  HttpdProcess plain(scratch, "greeting = x\n", {}, "plain");
  EXPECT_EQ(Fetch(plain.Port(), "/metrics").substr(0, 12), "HTTP/1.1 404");  // off unless asked for
  const int metricsPort = std::stoi(httpd.OutputOnce("metrics on port ").substr(
      httpd.OutputOnce("metrics on port ").find("metrics on port ") + 16));
  ASSERT_GT(metricsPort, 0);
  EXPECT_EQ(Body(httpd.Port(), "/prg/hello?AMT=1"), "x|1");
  EXPECT_EQ(Body(httpd.Port(), "/style.css"), "body { margin: 0 }");
  EXPECT_EQ(Fetch(httpd.Port(), "/absent.html").substr(0, 12), "HTTP/1.1 404");
  EXPECT_EQ(Fetch(httpd.Port(), "/prg/status?code=503").substr(0, 12), "HTTP/1.1 503");
  RawClient old(httpd.Port());
  old.Send("GET /style.css HTTP/1.0\r\n\r\n");
  old.ReadToClose();
  RawClient kept(httpd.Port());  // answered, and still open while the scrape runs
  ASSERT_TRUE(kept.Send(GetRequest("/style.css")));
  ASSERT_EQ(RawClient::CountResponses(kept.ReadResponses(1)), 1);

  // An answer is counted once it has gone out, which its client may see a moment earlier.
  std::string scrape;
  std::string failure;
  std::map<std::string, double> samples;
  WaitFor([&] {
    scrape = Fetch(metricsPort, "/metrics");
    failure.clear();
    samples = ParseExposition(scrape.substr(scrape.find('|') + 1), failure);
    return !failure.empty() || samples["lwhttpd_request_duration_seconds_count"] >= 6;
  }, 5s);
  ASSERT_EQ(scrape.rfind("HTTP/1.1 200 OK|", 0), 0u) << scrape;
  ASSERT_EQ(failure, "") << scrape;
  EXPECT_EQ(samples["lwhttpd_requests_total{protocol=\"HTTP/1.1\",code=\"2xx\"}"], 3);
  EXPECT_EQ(samples["lwhttpd_requests_total{protocol=\"HTTP/1.1\",code=\"4xx\"}"], 1);
  EXPECT_EQ(samples["lwhttpd_requests_total{protocol=\"HTTP/1.1\",code=\"5xx\"}"], 1);
  EXPECT_EQ(samples["lwhttpd_requests_total{protocol=\"HTTP/1.0\",code=\"2xx\"}"], 1);
  EXPECT_EQ(samples["lwhttpd_unavailable_total"], 1);
  EXPECT_EQ(samples["lwhttpd_request_duration_seconds_count"], 6);
  EXPECT_GE(samples["lwhttpd_sent_bytes_total"], 3 * 18 + 3);  // three style sheets and "x|1"
  EXPECT_GE(samples["lwhttpd_open_connections"], 1);
  EXPECT_EQ(samples["lwhttpd_queued_entry_points"], 0);
  EXPECT_EQ(samples.count("lwhttpd_running_entry_points"), 1u);
  EXPECT_EQ(Fetch(metricsPort, "/other").substr(0, 12), "HTTP/1.1 404");
}

}  // namespace
