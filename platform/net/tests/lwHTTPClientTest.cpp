// lwHTTPClient against real peers: the sandbox site, nginx, and canned responders for the
// replies real servers will not send.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lwForm.h"
#include "lwHTTPClient.h"
#include "lwHTTPResponse.h"
#include "lwClientTestSupport.h"
#include "lwNetError.h"
#include "lwSSLContext.h"
#include "lwTestKit.h"
#include "lwURI.h"

using namespace std::chrono_literals;
using lwtest::RawResponder;

namespace {

using lwclienttest::Code;
using lwclienttest::ScopedEnv;
using lwclienttest::TrustingSandbox;

// A keep-alive HTTP peer that counts the connections it accepts. It answers every request
// head with "ok" and, after closeAfter requests on one connection, closes it without notice,
// as a server does when an idle connection times out.
class CountingPeer {
 public:
  explicit CountingPeer(int closeAfter = 1000) : closeAfter_(closeAfter) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~CountingPeer() {
    stopping_ = true;
    listener_.Shutdown();
    {
      std::lock_guard lock(mutex_);
      if (current_ >= 0) shutdown(current_, SHUT_RDWR);
    }
    thread_.join();
  }
  int Port() const { return listener_.Port(); }
  int Connections() const { return connections_; }

 private:
  void Serve() {
    while (!stopping_) {
      const int connection = listener_.Accept(std::chrono::minutes(1));
      if (connection < 0) return;
      ++connections_;
      {
        std::lock_guard lock(mutex_);
        current_ = connection;
      }
      Answer(connection);
      {
        std::lock_guard lock(mutex_);
        current_ = -1;
      }
      close(connection);
    }
  }
  void Answer(int connection) {
    static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::string pending;
    char chunk[4096];
    for (int answered = 0; answered < closeAfter_;) {
      const auto end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        pending.erase(0, end + 4);
        if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
        ++answered;
        continue;
      }
      const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      pending.append(chunk, static_cast<size_t>(n));
    }
  }

  int closeAfter_;
  lwtest::LoopbackListener listener_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  int current_ = -1;
  std::thread thread_;
};

class SandboxClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site_ = lwtest::SandboxSite::Start(); }
  static void TearDownTestSuite() { site_.reset(); }
  void SetUp() override { ASSERT_NE(site_, nullptr) << "the sandbox site did not start"; }

  static inline std::unique_ptr<lwtest::SandboxSite> site_;
};

TEST_F(SandboxClient, GetsEachKindOfBodyOverHttpAndHttps) {
  struct Page {
    const char* path;
    std::string content;  // unused for /size/1k, whose bytes follow the known pattern
    bool hasLength;
  };
  const Page pages[] = {
      {"/chunked", "chunk 1\nchunk 2\nchunk 3\n", false},
      {"/close", "closed body\n", false},
      {"/empty", "", true},
      {"/size/1k", std::string(), true},
  };
  for (const bool tls : {false, true}) {
    lwHTTPClient client;
    if (tls) client.SetSSLContext(TrustingSandbox());
    for (const auto& page : pages) {
      const std::string url = tls ? site_->HttpsUrl(page.path) : site_->HttpUrl(page.path);
      SCOPED_TRACE(url);
      const auto response = client.Execute(url);
      ASSERT_NE(response, nullptr) << client.ErrorMessage() << " / " << client.ErrorSource();
      EXPECT_EQ(response->StatusCode, 200);
      EXPECT_EQ(client.ErrorCode(), 0);
      if (std::string_view(page.path) == "/size/1k") {
        EXPECT_EQ(response->Content.size(), 1024u);
        EXPECT_EQ(lwtest::KnownBytesMismatch(response->Content), "");
      } else {
        EXPECT_EQ(response->Content, page.content);
      }
      EXPECT_EQ(response->ContentLength().has_value(), page.hasLength);
      if (page.hasLength) {
        EXPECT_EQ(*response->ContentLength(), int64_t(response->Content.size()));
      }
      EXPECT_GT(response->BytesReceived, int64_t(response->Content.size()));
    }
    const auto home = client.Execute(tls ? site_->HttpsUrl("/") : site_->HttpUrl("/"));
    ASSERT_NE(home, nullptr) << client.ErrorMessage();
    EXPECT_NE(home->Content.find("Loomwire sandbox"), std::string::npos);
    EXPECT_EQ(home->ContentType().rfind("text/html", 0), 0u) << home->ContentType();
  }
}

TEST_F(SandboxClient, SendsHostUserAgentAndAccept) {
  lwHTTPClient client;
  ASSERT_NE(client.Execute(site_->HttpUrl("/empty?x=1")), nullptr) << client.ErrorMessage();
  const auto received = site_->Received();
  ASSERT_FALSE(received.empty());
  const auto& request = received.back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/empty?x=1");
  EXPECT_EQ(request.host, "127.0.0.1:" + std::to_string(site_->HttpPort()));
  const auto header = [&](const char* name) -> std::string {
    for (const auto& [key, value] : request.headers)
      if (strcasecmp(key.c_str(), name) == 0) return value;
    return "(none)";
  };
  EXPECT_EQ(header("User-Agent"), "Loomwire/0.1");
  EXPECT_EQ(header("Accept"), "*/*");
}

TEST_F(SandboxClient, LargeBodyArrivesWhole) {
  lwHTTPClient client;
  const auto response = client.Execute(site_->HttpUrl("/size/64m"));
  ASSERT_NE(response, nullptr) << client.ErrorMessage();
  EXPECT_EQ(response->Content.size(), 64u << 20);
  EXPECT_EQ(response->ContentLength(), int64_t{64} << 20);
  EXPECT_EQ(response->ContentType(), "application/octet-stream");
  EXPECT_EQ(lwtest::KnownBytesMismatch(response->Content), "");
}

TEST_F(SandboxClient, BodyOverTheLimitIsRefused) {
  lwHTTPClient client;
  client.SetBodyLimit(1 << 20);
  EXPECT_EQ(client.Execute(site_->HttpUrl("/size/2m")), nullptr);
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::BodyTooLarge));
  EXPECT_EQ(client.ErrorMessage().rfind("body too large", 0), 0u) << client.ErrorMessage();
  // The limit is inclusive, and the client is usable again after the refusal.
  const auto response = client.Execute(site_->HttpUrl("/size/1m"));
  ASSERT_NE(response, nullptr) << client.ErrorMessage();
  EXPECT_EQ(response->Content.size(), 1u << 20);
}

TEST_F(SandboxClient, ReadsCookiesAndLastModified) {
  lwHTTPClient client;
  const auto response = client.Execute(site_->HttpUrl("/cookies"));
  ASSERT_NE(response, nullptr) << client.ErrorMessage();
  EXPECT_EQ(response->GetCookie(), "session=abc123; theme=dark");
  EXPECT_EQ(response->GetCookie("theme"), "dark");
  EXPECT_EQ(response->GetCookie("missing"), std::nullopt);
  EXPECT_EQ(response->LastModified(), "Wed, 21 Oct 2015 07:28:00 GMT");

  const auto plain = client.Execute(site_->HttpUrl("/empty"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetCookie(), std::nullopt);
  EXPECT_EQ(plain->LastModified(), std::nullopt);
}

TEST_F(SandboxClient, ErrorStatusesAndRedirectsAreResponses) {
  lwHTTPClient client;
  const auto missing = client.Execute(site_->HttpUrl("/no/such/page"));
  ASSERT_NE(missing, nullptr) << client.ErrorMessage();
  EXPECT_EQ(missing->StatusCode, 404);
  EXPECT_EQ(missing->StartLine.substr(0, 13), "HTTP/1.1 404 ");
  EXPECT_EQ(client.ErrorCode(), 0);

  const size_t before = site_->Received().size();
  const auto moved = client.Execute(site_->HttpUrl("/redirect"));
  ASSERT_NE(moved, nullptr) << client.ErrorMessage();
  EXPECT_EQ(moved->StatusCode, 302);
  EXPECT_EQ(moved->Header("location"), "/");
  EXPECT_EQ(site_->Received().size(), before + 1) << "the redirect must not be followed";
}

TEST_F(SandboxClient, PostsAFormAndKeepsSecretsOutOfTheLog) {
  const auto [uid, pwd] = lwtest::SandboxSite::Login();
  ASSERT_EQ(uid, "DEMO");
  ASSERT_EQ(pwd, "LOOM");

  lwHTTPClient client;
  client.LogResponse = true;
  lwForm form;
  form.SetVar("UID", uid);
  form.SetVar("PWD", pwd);
  const auto welcome = client.Execute(site_->HttpUrl("/login"), std::nullopt, form);
  ASSERT_NE(welcome, nullptr) << client.ErrorMessage();
  EXPECT_EQ(welcome->StatusCode, 200);
  EXPECT_NE(welcome->Content.find("Welcome, " + uid), std::string::npos);
  const auto session = welcome->GetCookie("SESSIONID");
  ASSERT_TRUE(session.has_value());

  const auto request = site_->Received().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "UID=DEMO&PWD=LOOM");  // the sandbox's login (sandbox/login.settings)
  bool typed = false;
  for (const auto& [name, value] : request.headers)
    typed |= strcasecmp(name.c_str(), "Content-Type") == 0 && value == lwForm::ContentType;
  EXPECT_TRUE(typed);

  const std::string log = client.Log();
  EXPECT_EQ(log.rfind("> POST /login HTTP/1.1\n< HTTP/1.1 200 ", 0), 0u) << log;
  EXPECT_NE(log.find("SESSIONID=***"), std::string::npos) << log;
  EXPECT_EQ(log.find(*session), std::string::npos) << log;
  EXPECT_EQ(log.find(pwd), std::string::npos) << log;

  lwForm wrong;
  wrong.SetVar("UID", uid);
  wrong.SetVar("PWD", pwd + "x");
  const auto refused = client.Execute(site_->HttpUrl("/Login"), std::nullopt, wrong);
  ASSERT_NE(refused, nullptr) << client.ErrorMessage();
  EXPECT_EQ(refused->StatusCode, 401);
  EXPECT_EQ(refused->GetCookie(), std::nullopt);
}

TEST_F(SandboxClient, StalledPeerTimesOut) {
  lwHTTPClient client;
  client.SetReadTimeout(300ms);
  EXPECT_EQ(client.Execute(site_->HttpUrl("/slow?seconds=5")), nullptr);
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::ReadTimeout));
  EXPECT_EQ(client.ErrorMessage(), "read timed out: nothing received within 300 ms");
  EXPECT_EQ(client.ErrorSource(), "lwHTTPClient::Execute: read response from 127.0.0.1:" +
                                      std::to_string(site_->HttpPort()));
}

TEST_F(SandboxClient, UntrustedCertificateIsRefusedWithOpenSslsReason) {
  ScopedEnv noSandboxCa("SSL_CERT_FILE", nullptr);
  lwHTTPClient client;
  EXPECT_EQ(client.Execute(site_->HttpsUrl("/")), nullptr);
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::TlsHandshake));
  EXPECT_EQ(client.ErrorMessage().rfind("TLS handshake failed: certificate verify failed (", 0), 0u)
      << client.ErrorMessage();
  EXPECT_EQ(client.ErrorSource(), "lwHTTPClient::Execute: TLS handshake with localhost:" +
                                      std::to_string(site_->HttpsPort()));

  // Only an explicit call turns verification off.
  auto lax = lwSSLContext::New(lwSSLContext::kTlsClient);
  ASSERT_TRUE(lax->SetVerifyPeer(false));
  client.SetSSLContext(lax);
  const auto response = client.Execute(site_->HttpsUrl("/empty"));
  ASSERT_NE(response, nullptr) << client.ErrorMessage();
  EXPECT_EQ(response->StatusCode, 200);
}

TEST_F(SandboxClient, DefaultContextHonoursSslCertFile) {
  ScopedEnv sandboxCa("SSL_CERT_FILE", lwtest::CaFile().c_str());
  lwHTTPClient client;
  const auto response = client.Execute(site_->HttpsUrl("/empty"));
  ASSERT_NE(response, nullptr) << client.ErrorMessage();
  EXPECT_EQ(response->StatusCode, 200);
  // The certificate names 127.0.0.1 as an IP address; that is checked too.
  ASSERT_NE(client.Execute("https://127.0.0.1:" + std::to_string(site_->HttpsPort()) + "/empty"),
            nullptr)
      << client.ErrorMessage();
}

TEST_F(SandboxClient, WrongHostNameIsRefused) {
  lwHTTPClient client;
  client.SetSSLContext(TrustingSandbox());
  // "127.1" reaches 127.0.0.1 through the resolver, but it is a name the certificate lacks.
  EXPECT_EQ(client.Execute("https://127.1:" + std::to_string(site_->HttpsPort()) + "/"), nullptr);
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::TlsHandshake));
  EXPECT_NE(client.ErrorMessage().find("(hostname mismatch)"), std::string::npos)
      << client.ErrorMessage();
}

// Each selector, and the general one narrowed by SetMinVersion or SetMaxVersion, against servers
// that speak one TLS version: a context that offers only the other version is refused in the
// handshake, so the versions it names are the ones offered.
TEST(lwSSLContext, EachSelectorAndVersionBoundOffersItsTlsVersionsOnly) {
  constexpr int kUntouched = -1;
  struct Case {
    const char* serverSpeaks;
    int selector;
    bool connects;
    int minVersion = kUntouched;
    int maxVersion = kUntouched;
  };
  const Case cases[] = {
      {"1.2", lwSSLContext::kTls12, true},  {"1.2", lwSSLContext::kTlsClient, true},
      {"1.2", lwSSLContext::kTls13, false}, {"1.3", lwSSLContext::kTls12, false},
      {"1.3", lwSSLContext::kTlsClient, true}, {"1.3", lwSSLContext::kTls13, true},
      {"1.2", lwSSLContext::kTlsClient, true, kUntouched, lwSSLContext::kTlsVersion12},
      {"1.3", lwSSLContext::kTlsClient, false, kUntouched, lwSSLContext::kTlsVersion12},
      {"1.2", lwSSLContext::kTlsClient, false, lwSSLContext::kTlsVersion13},
      {"1.3", lwSSLContext::kTlsClient, true, lwSSLContext::kTlsVersion13},
      {"1.3", lwSSLContext::kTls12, true, kUntouched, lwSSLContext::kNoVersionLimit},
  };
  std::map<std::string, std::unique_ptr<lwtest::SandboxSite>> sites;
  for (const char* version : {"1.2", "1.3"}) {
    sites[version] = lwtest::SandboxSite::Start(lwtest::SandboxTlsOnly{version});
    ASSERT_NE(sites[version], nullptr) << "the sandbox site did not start";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("server TLS ") + c.serverSpeaks + ", selector " +
                 std::to_string(c.selector) + ", versions " + std::to_string(c.minVersion) + " to " +
                 std::to_string(c.maxVersion));
    const auto context = TrustingSandbox(c.selector);
    if (c.minVersion != kUntouched) {
      ASSERT_TRUE(context->SetMinVersion(c.minVersion)) << context->ErrorMessage();
    }
    if (c.maxVersion != kUntouched) {
      ASSERT_TRUE(context->SetMaxVersion(c.maxVersion)) << context->ErrorMessage();
    }
    lwHTTPClient client;
    client.SetSSLContext(context);
    const auto response = client.Execute(sites[c.serverSpeaks]->HttpsUrl("/empty"));
    if (c.connects) {
      EXPECT_NE(response, nullptr) << client.ErrorMessage();
    } else {
      EXPECT_EQ(response, nullptr);
      EXPECT_EQ(client.ErrorCode(), Code(lwNetError::TlsHandshake)) << client.ErrorMessage();
    }
  }
}

TEST(lwHTTPClient, ReusesItsConnectionForTheSameOrigin) {
  CountingPeer peer;
  lwHTTPClient client;
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  for (int i = 0; i < 20; ++i) {
    const auto response = client.Execute(url + std::to_string(i));
    ASSERT_NE(response, nullptr) << client.ErrorMessage();
    EXPECT_EQ(response->Content, "ok");
  }
  EXPECT_EQ(peer.Connections(), 1);
}

// A program that makes a new client for each request, as a plug-in does for each call, keeps
// its connection when the clients share a TLS context.
TEST(lwHTTPClient, ClientsGivenOneTlsContextShareTheirKeptConnection) {
  CountingPeer peer;
  const auto shared = lwSSLContext::New(lwSSLContext::kTlsClient);
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  for (int i = 0; i < 5; ++i) {
    lwHTTPClient client;
    client.SetSSLContext(shared);
    const auto response = client.Execute(url);
    ASSERT_NE(response, nullptr) << client.ErrorMessage();
    EXPECT_EQ(response->Content, "ok");
  }
  EXPECT_EQ(peer.Connections(), 1);
}

TEST(lwHTTPClient, ReconnectsOnceWhenTheKeptConnectionWasClosed) {
  CountingPeer peer(/*closeAfter=*/1);
  lwHTTPClient client;
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  for (int i = 0; i < 3; ++i) {
    const auto response = client.Execute(url);
    ASSERT_NE(response, nullptr) << client.ErrorMessage();
    EXPECT_EQ(response->Content, "ok");
  }
  EXPECT_EQ(peer.Connections(), 3);
}

struct FailureCase {
  const char* name;
  std::string address;
  lwNetError error;
  std::string message;  // the start of ErrorMessage()
  std::string source;
};

TEST(lwHTTPClient, ReportsEachFailureWithCodeMessageAndSource) {
  // The unknown host must fail here, not at a DNS server elsewhere.
  if (!lwtest::PrivateNamesFailure().empty()) GTEST_SKIP() << lwtest::PrivateNamesFailure();
  const std::string refused = std::to_string(lwtest::FreePort());
  const FailureCase cases[] = {
      {"refused port", "http://127.0.0.1:" + refused + "/", lwNetError::ConnectionRefused,
       "connection refused", "lwHTTPClient::Execute: connect to 127.0.0.1:" + refused},
      {"credentials stay out", "http://user:secret@127.0.0.1:" + refused + "/",
       lwNetError::ConnectionRefused, "connection refused",
       "lwHTTPClient::Execute: connect to 127.0.0.1:" + refused},
      {"unknown host", "http://no-such-host.invalid/", lwNetError::NameResolution,
       "name resolution failed", "lwHTTPClient::Execute: resolve no-such-host.invalid"},
      {"no host", "http://", lwNetError::InvalidAddress, "invalid address: the address has no host",
       "lwHTTPClient::Execute: parse the address"},
      {"empty", "", lwNetError::InvalidAddress, "invalid address",
       "lwHTTPClient::Execute: parse the address"},
      {"garbage", "not an address", lwNetError::InvalidAddress, "invalid address",
       "lwHTTPClient::Execute: parse the address"},
      {"other scheme", "ftp://user:secret@127.0.0.1/", lwNetError::UnsupportedScheme,
       "unsupported scheme: \"ftp\"", "lwHTTPClient::Execute: address ftp://***@127.0.0.1/"},
      {"host name of 70,000 characters", "http://" + std::string(70000, 'a') + "/",
       lwNetError::InvalidAddress, "invalid address: the host name is longer than 255 characters",
       "lwHTTPClient::Execute: parse the address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lwHTTPClient client;
    client.LogResponse = true;
    EXPECT_EQ(client.Execute(c.address), nullptr);
    EXPECT_EQ(client.ErrorCode(), Code(c.error));
    EXPECT_EQ(client.ErrorMessage().rfind(c.message, 0), 0u) << client.ErrorMessage();
    EXPECT_EQ(client.ErrorSource(), c.source);
    for (const std::string& text : {client.ErrorMessage(), client.ErrorSource(), client.Log()})
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

TEST(lwHTTPClient, ConnectTimesOutWhenNobodyAnswers) {
  // A listener that never accepts, with its queue full: the kernel drops further SYNs.
  lwtest::LoopbackListener listener({.backlog = 0});
  ASSERT_TRUE(listener.Listening()) << listener.Error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(listener.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  lwHTTPClient client;
  client.SetConnectTimeout(300ms);
  const std::string port = std::to_string(listener.Port());
  EXPECT_EQ(client.Execute("http://127.0.0.1:" + port + "/"), nullptr);
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::ConnectTimeout));
  EXPECT_EQ(client.ErrorMessage(), "connect timed out: no connection within 300 ms");
  EXPECT_EQ(client.ErrorSource(), "lwHTTPClient::Execute: connect to 127.0.0.1:" + port);
  for (const int filler : fillers) close(filler);
}

TEST(lwHTTPClient, TlsHandshakeWithASilentPeerTimesOut) {
  RawResponder silent("", RawResponder::Mode::Stall);
  ASSERT_NE(silent.Port(), 0);
  lwHTTPClient client;
  client.SetConnectTimeout(300ms);
  const std::string peer = "127.0.0.1:" + std::to_string(silent.Port());
  EXPECT_EQ(client.Execute("https://" + peer + "/"), nullptr);
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::ConnectTimeout));
  EXPECT_EQ(client.ErrorMessage(), "connect timed out: TLS handshake not done within 300 ms");
  EXPECT_EQ(client.ErrorSource(), "lwHTTPClient::Execute: TLS handshake with " + peer);
}

struct BadReplyCase {
  const char* name;
  std::string reply;
  RawResponder::Mode mode;
  lwNetError error;
  std::string message;
};

TEST(lwHTTPClient, MalformedOrCutResponsesFailCleanly) {
  const BadReplyCase cases[] = {
      {"broken status line", "HTTP/1.1 OK\r\n\r\n", RawResponder::Mode::ReplyThenClose,
       lwNetError::MalformedResponse, "malformed response: "},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", RawResponder::Mode::ReplyThenClose,
       lwNetError::MalformedResponse, "malformed response: "},
      {"bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nnope\r\nhello\r\n0\r\n\r\n",
       RawResponder::Mode::ReplyThenClose, lwNetError::MalformedResponse, "malformed response: "},
      {"header block over 64 KiB",
       "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(65 * 1024, 'f') + "\r\n\r\n",
       RawResponder::Mode::ReplyThenStall, lwNetError::HeaderTooLarge, "header block too large"},
      {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a part",
       RawResponder::Mode::ReplyThenClose, lwNetError::ClosedEarly,
       "connection closed before the response was complete: the peer closed the connection "
       "mid-response"},
      {"closed without answer", "", RawResponder::Mode::CloseAtOnce, lwNetError::ClosedEarly,
       "connection closed before the response was complete"},
      {"status code over 599", "HTTP/1.1 600 Odd\r\nContent-Length: 0\r\n\r\n",
       RawResponder::Mode::ReplyThenStall, lwNetError::MalformedResponse,
       "malformed response: status code 600 is outside 100 to 599"},
      {"chunk extension without end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=" + std::string(300000, 'e'),
       RawResponder::Mode::ReplyThenStall, lwNetError::FramingTooLarge,
       "chunked framing too large: a chunk-size line or the trailer section is over 65536 bytes"},
      {"trailer value over the field limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: " +
           std::string(70000, 't') + "\r\n\r\n",
       RawResponder::Mode::ReplyThenStall, lwNetError::FramingTooLarge,
       "chunked framing too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawResponder peer(c.reply, c.mode);
    ASSERT_NE(peer.Port(), 0);
    lwHTTPClient client;
    client.SetReadTimeout(5s);
    EXPECT_EQ(client.Execute("http://127.0.0.1:" + std::to_string(peer.Port()) + "/x"), nullptr);
    EXPECT_EQ(client.ErrorCode(), Code(c.error));
    EXPECT_EQ(client.ErrorMessage().rfind(c.message, 0), 0u) << client.ErrorMessage();
    EXPECT_EQ(client.ErrorSource(),
              "lwHTTPClient::Execute: read response from 127.0.0.1:" + std::to_string(peer.Port()));
  }
}

class NginxClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nginx_ = lwtest::NginxServer::Start(); }
  static void TearDownTestSuite() { nginx_.reset(); }
  void SetUp() override { ASSERT_NE(nginx_, nullptr) << "nginx did not start"; }

  static inline std::unique_ptr<lwtest::NginxServer> nginx_;
};

TEST_F(NginxClient, ServesFilesStatusesAndBigBodiesOverHttpAndHttps) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    lwHTTPClient client;
    client.SetSSLContext(TrustingSandbox());
    const auto url = [&](const char* path) {
      return tls ? nginx_->HttpsUrl(path) : nginx_->HttpUrl(path);
    };
    const auto index = client.Execute(url("/index.html"));
    ASSERT_NE(index, nullptr) << client.ErrorMessage();
    EXPECT_EQ(index->StatusCode, 200);
    EXPECT_EQ(index->ContentType(), "text/html");
    EXPECT_TRUE(index->LastModified().has_value());

    const auto empty = client.Execute(url("/empty.html"));
    ASSERT_NE(empty, nullptr) << client.ErrorMessage();
    EXPECT_EQ(empty->Content, "");
    EXPECT_EQ(empty->ContentLength(), 0);

    const auto big = client.Execute(url("/big.bin"));
    ASSERT_NE(big, nullptr) << client.ErrorMessage();
    EXPECT_EQ(big->Content.size(), size_t(lwtest::NginxServer::kBigFileSize));
    EXPECT_EQ(lwtest::KnownBytesMismatch(big->Content), "");

    const auto missing = client.Execute(url("/notfound"));
    ASSERT_NE(missing, nullptr) << client.ErrorMessage();
    EXPECT_EQ(missing->StatusCode, 404);

    const auto moved = client.Execute(url("/moved"));
    ASSERT_NE(moved, nullptr) << client.ErrorMessage();
    EXPECT_EQ(moved->StatusCode, 301);
    EXPECT_EQ(moved->Header("Location"), "/index.html");
  }
}

}  // namespace
