// TLS session hand-out and resumption between connections, against the sandbox site's HTTPS
// server (one SSL_CTX for all its connections, as FTP servers that demand resumption have).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "lwClientConnect.h"
#include "lwConnection.h"
#include "lwLineReader.h"
#include "lwSSLContext.h"
#include "lwImplAccess.h"
#include "lwSSLContextImpl.h"
#include "lwKnownBytes.h"
#include "lwTestKit.h"

using namespace lw::detail;
using namespace std::chrono_literals;

namespace {

// Drives connections against live peers in this process and checks what the caller gets back:
// bytes, error codes, counters and session state. The fixture's tests share one HTTPS site for the
// whole suite, and go through resolving, connecting and the TLS handshake before any request is
// written. Other tests need no such site: they use canned responders, or a plain loopback socket
// that the test itself feeds, stalls or closes. Failures come back as values that convert to true,
// so a success is asserted with ASSERT_FALSE.
class lwConnectionTls : public ::testing::Test {
 protected:
  // release() passes ownership to the raw static pointer, so TearDownTestSuite must delete it. A
  // start that gives null shows up in each test's first assertion.
  static void SetUpTestSuite() { site_ = lwtest::SandboxSite::Start().release(); }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  // Connects to the site's HTTPS port as "localhost", resuming `resume` when given, and reads
  // the status line of one GET: TLS 1.3 tickets arrive with the first bytes read.
  void ConnectAndGet(lwConnection& connection, lwSSLContext& tls, const lwTLSSession& resume) {
    // Resolving, connecting and the handshake share these ten seconds; the status line below gets
    // ten of its own.
    const auto deadline = lwDeadline::After(10s);
    std::vector<tcp::endpoint> endpoints;
    // The address is a literal, while the handshake is given "localhost" as the server's name, so
    // the two need not match.
    ASSERT_FALSE(lwResolve("127.0.0.1", static_cast<uint16_t>(site_->HttpsPort()), true, deadline,
                           endpoints));
    ASSERT_FALSE(connection.Connect(endpoints, deadline));
    const auto failure = connection.StartTls(*lw::detail::ImplAccess::Of(tls).context, "localhost", deadline, resume);
    ASSERT_FALSE(failure) << failure.detail;
    error_code ec;
    connection.WriteAll("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", ec);
    ASSERT_FALSE(ec);
    lwLineReader reader(connection);
    std::string statusLine;
    ASSERT_FALSE(reader.ReadLine(statusLine, lwDeadline::After(10s)));
    // "HTTP/1.1 200" is exactly 12 characters, so the reason phrase after it is not compared.
    EXPECT_EQ(statusLine.substr(0, 12), "HTTP/1.1 200");
  }

  static lwtest::SandboxSite* site_;
};

lwtest::SandboxSite* lwConnectionTls::site_ = nullptr;

TEST_F(lwConnectionTls, NextConnectionResumesTheCurrentSession) {
  ASSERT_NE(site_, nullptr);
  // TLS 1.2 settles its session within the handshake, while TLS 1.3 sends tickets after it, so the
  // two versions reach a resumable session by different paths.
  for (const int selector : {lwSSLContext::kTls12, lwSSLContext::kTls13}) {
    SCOPED_TRACE("selector " + std::to_string(selector));
    const auto tls = lwSSLContext::New(selector);
    ASSERT_TRUE(tls->LoadVerifyFile(lwtest::CaFile()));
    asio::io_context context;

    // The connections are declared after the io_context they use, so they are destroyed before it.
    lwConnection first(context);
    ConnectAndGet(first, *tls, {});
    EXPECT_FALSE(first.TlsSessionReused());
    // This must come after the read in ConnectAndGet: under TLS 1.3 the handshake alone leaves no
    // ticket to resume with.
    const lwTLSSession session = first.TlsSession();
    ASSERT_TRUE(session);

    // Each resumption takes the current session of the connection before it: a TLS 1.3
    // ticket serves one handshake only.
    lwConnection second(context);
    ConnectAndGet(second, *tls, session);
    EXPECT_TRUE(second.TlsSessionReused());

    lwConnection third(context);
    ConnectAndGet(third, *tls, second.TlsSession());
    EXPECT_TRUE(third.TlsSessionReused());

    lwConnection fresh(context);
    // The control case: same TLS context, no session passed. A full handshake here shows that the
    // reuse above came from the session handed over, not from sharing the context.
    ConnectAndGet(fresh, *tls, {});
    EXPECT_FALSE(fresh.TlsSessionReused());
  }
}

// Big reads take records straight from the socket, small ones through Asio's stream; a body read
// with both in turn, switching in the middle of records and of OpenSSL's read-ahead, must come
// out whole and in order, up to the end of the stream.
TEST_F(lwConnectionTls, BodyReadBySmallAndBigReadsInTurnIsWhole) {
  ASSERT_NE(site_, nullptr);
  constexpr size_t kBodySize = 6 * 1024 * 1024 + 4321;
  for (const int selector : {lwSSLContext::kTls12, lwSSLContext::kTls13}) {
    SCOPED_TRACE("selector " + std::to_string(selector));
    const auto tls = lwSSLContext::New(selector);
    ASSERT_TRUE(tls->LoadVerifyFile(lwtest::CaFile()));
    asio::io_context context;
    lwConnection connection(context);
    const auto deadline = lwDeadline::After(10s);
    std::vector<tcp::endpoint> endpoints;
    ASSERT_FALSE(lwResolve("127.0.0.1", static_cast<uint16_t>(site_->HttpsPort()), true, deadline,
                           endpoints));
    ASSERT_FALSE(connection.Connect(endpoints, deadline));
    ASSERT_FALSE(connection.StartTls(*ImplAccess::Of(*tls).context, "localhost", deadline));
    error_code ec;
    connection.WriteAll("GET /size/" + std::to_string(kBodySize) +
                            " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                        ec);
    ASSERT_FALSE(ec);

    // Read sizes in turn: small through the stream, big straight from the socket.
    const size_t sizes[] = {100, 256 * 1024, 7000, 1024 * 1024, 1, 65536, 20000, 3 * 65536};
    std::string received;
    std::vector<char> buffer(4 * 1024 * 1024);
    // Only an error, the end of the stream included, stops the loop. The bytes of a turn are
    // appended before ec is looked at, so data that arrives together with the end is kept.
    for (size_t turn = 0; !ec; ++turn) {
      const size_t size = sizes[turn % std::size(sizes)];
      const auto into = asio::buffer(buffer.data(), size);
      // Every third turn uses ReadSome, the others ReadMany. As 3 and 8 share no factor, each size
      // meets both calls within 24 turns: 7000 goes to ReadSome on turn 2 and to ReadMany on turn
      // 10.
      const size_t got = turn % 3 == 2 ? connection.ReadSome(into, ec) : connection.ReadMany(into, ec);
      received.append(buffer.data(), got);
      // The 4096 spare bytes leave room for the status line and header fields, which are collected
      // along with the body.
      ASSERT_LT(received.size(), kBodySize + 4096) << "more bytes than the answer holds";
    }
    // A peer may close the socket without TLS's closing alert, which Asio reports as
    // stream_truncated. Either end is accepted, because the comparison below shows whether the
    // body is complete.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) << ec.message();
    const size_t bodyStart = received.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos);
    EXPECT_EQ(lwtest::KnownBytesMismatch(std::string_view(received).substr(bodyStart + 4), kBodySize),
              "");
    // The counter covers the decrypted bytes handed out, header included, not the larger number of
    // bytes that TLS puts on the wire.
    EXPECT_EQ(connection.BytesRead(), received.size());
  }
}

// The connect sequence names the step that failed; each step is announced before it runs, with
// the error it stands for, so that a caller can name a step that throws.
TEST(lwConnectClient, NamesTheFailingStep) {
  lwtest::RawResponder silent("", lwtest::RawResponder::Mode::Stall);
  lwtest::RawResponder refusingProxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  ASSERT_NE(silent.Port(), 0);
  ASSERT_NE(refusingProxy.Port(), 0);
  const int closedPort = lwtest::FreePort();
  const auto unusable = lwSSLContext::New(9);
  // DNS allows 63 characters in a label and 253 in a name, so this one fails to resolve whatever
  // network the test runs on.
  const std::string longName(300, 'a');
  const std::string silentPeer = "127.0.0.1:" + std::to_string(silent.Port());
  const std::string closedPeer = "127.0.0.1:" + std::to_string(closedPort);
  lwProxy proxy{"127.0.0.1", static_cast<uint16_t>(refusingProxy.Port()), "",
                "127.0.0.1:" + std::to_string(refusingProxy.Port())};

  // `error` is how the sequence ends, `announced` what each step said beforehand it would fail as.
  // They can differ: a refused connection is announced as ConnectFailed but ends as
  // ConnectionRefused.
  struct Case {
    lwConnectTarget target;
    std::string step;
    lwNetError error;
    std::vector<lwNetError> announced;
  };
  // The target keeps plain pointers to the TLS context and the proxy, so both must outlive the
  // cases built from it.
  const auto target = [](std::string host, int port, lwSSLContext* tls = nullptr,
                         const lwProxy* through = nullptr) {
    lwConnectTarget to;
    to.host = host;
    to.port = static_cast<uint16_t>(port);
    to.peer = host + ":" + std::to_string(port);
    to.tls = tls;
    to.proxy = through;
    return to;
  };
  using E = lwNetError;
  // A row's announced list stops at its failing step, which proves that nothing ran after it. In
  // the last row origin.test, under a reserved top-level domain, is not what gets resolved: the
  // sequence reaches the proxy, and its 403 ends the tunnel.
  const Case cases[] = {
      {target(longName, 80), "resolve " + longName, E::NameResolution, {E::NameResolution}},
      {target("127.0.0.1", closedPort), "connect to " + closedPeer, E::ConnectionRefused,
       {E::NameResolution, E::ConnectFailed}},
      {target("127.0.0.1", silent.Port(), unusable.get()), "TLS handshake with " + silentPeer,
       E::TlsSetup, {E::NameResolution, E::ConnectFailed, E::TlsHandshake}},
      {target("origin.test", 443, nullptr, &proxy),
       "tunnel to origin.test:443 through proxy " + proxy.shown, E::ProxyFailed,
       {E::NameResolution, E::ConnectFailed, E::ProxyFailed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    asio::io_context context;
    lwConnection connection(context);
    std::string step;
    std::vector<lwNetError> announced;
    const auto failure = lwConnectClient(
        connection, c.target, lwDeadline::After(10s), step,
        [&](lwNetError failsAs, const std::string& what) {
          announced.push_back(failsAs);
          // `step` must already hold the new step's text when the callback runs, and it still
          // names the failing step after the return.
          EXPECT_EQ(what, step);
        });
    EXPECT_EQ(failure.error, c.error) << failure.detail;
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(announced, c.announced);
  }
}

TEST_F(lwConnectionTls, ConnectClientHandshakesAndDescribesTheCipher) {
  ASSERT_NE(site_, nullptr);
  const auto tls = lwSSLContext::New(lwSSLContext::kTls13);
  ASSERT_TRUE(tls->LoadVerifyFile(lwtest::CaFile()));
  lwConnectTarget target;
  target.host = "localhost";
  target.port = static_cast<uint16_t>(site_->HttpsPort());
  target.peer = "localhost:" + std::to_string(site_->HttpsPort());
  // "localhost" may also resolve to ::1; this keeps the connection on IPv4, where the other tests
  // reach the site.
  target.ipv4Only = true;
  target.tls = tls.get();
  asio::io_context context;
  lwConnection connection(context);
  std::string step;
  const auto failure = lwConnectClient(connection, target, lwDeadline::After(10s), step);
  ASSERT_FALSE(failure) << step << ": " << failure.detail;
  ASSERT_TRUE(connection.IsTls());
  SSL* ssl = connection.Tls()->native_handle();
  const std::string cipher = SSL_get_cipher_name(ssl);
  EXPECT_EQ(lwTlsVersionAndCipher(ssl), "TLSv1.3 " + cipher);
  const std::string details = lwTlsCipherDetails(ssl);
  // rfind with position 0 tests for a prefix only. The text between this prefix and the 9
  // characters of " bit keys" is left open.
  EXPECT_EQ(details.rfind(cipher + ", TLSv1.3, ", 0), 0u) << details;
  EXPECT_EQ(details.substr(details.size() - 9), " bit keys") << details;
}

TEST(lwConnection, PlainConnectionHasNoSession) {
  asio::io_context context;
  lwConnection connection(context);
  // Both questions must be answerable on a connection that never started TLS.
  EXPECT_FALSE(connection.TlsSession());
  EXPECT_FALSE(connection.TlsSessionReused());
}

// A plain connection and the peer it talks to over loopback, the peer driven by the test.
struct PlainPair {
  // Each io_context is declared before the socket that uses it, so it is destroyed after that
  // socket.
  asio::io_context context;
  lwConnection connection{context};
  asio::io_context peerContext;
  tcp::socket peer{peerContext};
  PlainPair() {
    // Port 0 lets the system pick a free port. Connect can finish before accept is called, since
    // the kernel completes the connection into the listen queue, so one thread can do both in this
    // order.
    tcp::acceptor acceptor(peerContext, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    EXPECT_FALSE(connection.Connect({acceptor.local_endpoint()}, lwDeadline::After(10s)));
    acceptor.accept(peer);
  }
};

// Plain reads and writes go to the socket directly: the results must be the stream's.
TEST(lwConnection, PlainReadsAndWritesEndAsTheStreamsDid) {
  char buffer[64];
  {
    SCOPED_TRACE("the bytes at hand, then the peer's close as the end");
    PlainPair pair;
    asio::write(pair.peer, asio::buffer("hello", 5));
    error_code ec;
    EXPECT_EQ(pair.connection.ReadSome(asio::buffer(buffer), ec), 5u);
    EXPECT_FALSE(ec);
    // A socket read that returns 0 normally means the peer has closed; with no room in the buffer
    // it must not be taken for that.
    EXPECT_EQ(pair.connection.ReadSome(asio::mutable_buffer(buffer, 0), ec), 0u);
    EXPECT_FALSE(ec) << "an empty read is no end";
    pair.peer.close();
    EXPECT_EQ(pair.connection.ReadSome(asio::buffer(buffer), ec), 0u);
    EXPECT_EQ(ec, asio::error::eof);
  }
  {
    SCOPED_TRACE("no answer after a write: the read time-out, and the connection ends");
    PlainPair pair;
    pair.connection.SetReadTimeout(150ms);
    error_code ec;
    EXPECT_EQ(pair.connection.WriteAll("ping", ec), 4u);
    // The clock starts before the read, so the measured time covers the whole wait and cannot fall
    // short of the 150 ms.
    const auto start = Clock::now();
    EXPECT_EQ(pair.connection.ReadSome(asio::buffer(buffer), ec), 0u);
    EXPECT_EQ(ec, beast::error::timeout);
    EXPECT_GE(Clock::now() - start, 150ms);
    EXPECT_FALSE(pair.connection.IsOpen());
    EXPECT_EQ(pair.connection.ReadSome(asio::buffer(buffer), ec), 0u);
    EXPECT_TRUE(ec) << "a closed connection reads nothing";
  }
  {
    SCOPED_TRACE("a limit before the read time-out ends the wait");
    PlainPair pair;
    pair.connection.SetReadTimeout(60s);
    error_code ec;
    const auto start = Clock::now();
    EXPECT_EQ(pair.connection.ReadSomeBefore(asio::buffer(buffer), start + 100ms, ec), 0u);
    EXPECT_EQ(ec, beast::error::timeout);
    // The limit is 100 ms and the read time-out 60 s: ending under 30 s shows which of them
    // applied, with ample room for a slow machine.
    EXPECT_LT(Clock::now() - start, 30s);
  }
  {
    SCOPED_TRACE("a write larger than the socket takes at once arrives whole");
    PlainPair pair;
    const std::string big = lwtest::KnownBytes(16 << 20);
    std::string got(big.size(), '\0');
    // 16 MiB is more than the socket buffers normally hold, so the peer has to drain them while
    // WriteAll is still running; without this thread the write would stall.
    std::thread reader([&] {
      error_code ignored;
      asio::read(pair.peer, asio::buffer(got), ignored);
    });
    error_code ec;
    EXPECT_EQ(pair.connection.WriteAll(big, ec), big.size());
    // The join must come before `got` is compared, as the thread writes to it until then. Its read
    // error can be ignored because missing bytes would make the comparison fail.
    reader.join();
    EXPECT_FALSE(ec);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 16 MiB strings.
    EXPECT_TRUE(got == big) << "the bytes differ";
    EXPECT_EQ(pair.connection.BytesWritten(), big.size());
  }
}

}  // namespace
