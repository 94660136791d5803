// The HTTP client against scripted peers that misbehave over time, which canned replies cannot
// show: a kept connection that dies after taking a POST, bytes nobody asked for on an idle
// connection, a head that drips, and lookups that never answer. The peers are built on the
// library's own transport (lwListener, lwConnection) on a thread of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "lwCompressed.h"
#include "lwConnectSteps.h"
#include "lwConnection.h"
#include "lwHTTPClient.h"
#include "lwListener.h"
#include "lwSSLContext.h"

using namespace lw::detail;
using namespace std::chrono_literals;

namespace {

// Accepts connections on 127.0.0.1 (or the address given) until destroyed and runs the script
// on each, with the connection's number (0 for the first).
class ScriptedPeer {
 public:
  using Script = std::function<void(lwConnection&, int)>;

  explicit ScriptedPeer(Script script, const char* address = "127.0.0.1")
      : listener_(context_), script_(std::move(script)) {
    if (listener_.Open(asio::ip::make_address(address))) return;
    port_ = listener_.Local().port();
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  uint16_t Port() const { return port_; }
  int Connections() const { return connections_; }
  bool Stopping() const { return stopping_; }

 private:
  void Serve() {
    while (!stopping_) {
      lwConnection connection(context_);
      if (listener_.AcceptOne(connection, lwDeadline::After(50ms))) continue;
      connection.SetReadTimeout(2s);
      script_(connection, connections_++);
    }
  }

  asio::io_context context_;
  lwListener listener_;
  Script script_;
  uint16_t port_ = 0;
  std::atomic<int> connections_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// Reads one request (head and a Content-Length body); empty when the client closed first.
std::string ReadRequest(lwConnection& connection) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const auto field = bytes.find("Content-Length: ");
      const size_t body =
          field != std::string::npos && field < headEnd ? std::stoul(bytes.substr(field + 16)) : 0;
      if (bytes.size() >= headEnd + 4 + body) return bytes;
    }
    error_code ec;
    const size_t got = connection.ReadSome(asio::buffer(chunk), ec);
    if (got == 0) return {};
    bytes.append(chunk, got);
  }
}

void Send(lwConnection& connection, std::string_view bytes) {
  error_code ec;
  connection.WriteAll(bytes, ec);
}

// Sends the bytes one at a time, 20 ms apart, until the client goes or the peer stops.
void Drip(lwConnection& connection, const ScriptedPeer& peer, std::string_view bytes) {
  for (size_t i = 0; !peer.Stopping(); i = (i + 1) % bytes.size()) {
    error_code ec;
    connection.WriteAll(bytes.substr(i, 1), ec);
    if (ec) return;
    std::this_thread::sleep_for(20ms);
  }
}

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(lwHTTPClientScripted, AKeptConnectionThatDiesNeverSendsAPostTwice) {
  lwForm form;
  form.SetVar("pay", "100");

  struct Case {
    const char* name;
    bool post;
    bool answered;     // the client gets a response
    int connections;   // connections the peer saw
    int requests;      // requests the peer saw
  };
  const Case cases[] = {
      {"GET goes again over a new connection", false, true, 2, 3},
      {"POST is not sent again", true, false, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first connection answers one request, then takes the next one and closes it
    // unanswered; later connections answer everything.
    std::atomic<int> requests = 0;
    ScriptedPeer server([&](lwConnection& connection, int index) {
      for (int served = 0;; ++served) {
        if (ReadRequest(connection).empty()) return;
        ++requests;
        if (index == 0 && served == 1) return;  // closes with the request unanswered
        Send(connection, kOk);
      }
    });
    lwHTTPClient client;
    ASSERT_NE(client.Execute(server.Url("/first")), nullptr) << client.ErrorMessage();
    const auto second = c.post ? client.Execute(server.Url("/pay"), std::nullopt, form)
                               : client.Execute(server.Url("/again"));
    EXPECT_EQ(second != nullptr, c.answered) << client.ErrorMessage();
    if (!c.answered) {
      EXPECT_EQ(client.ErrorCode(), static_cast<int>(lwNetError::ClosedEarly));
      EXPECT_EQ(client.ErrorSource(), "lwHTTPClient::Execute: read response from 127.0.0.1:" +
                                          server.Url("").substr(17));
    }
    EXPECT_EQ(server.Connections(), c.connections);
    EXPECT_EQ(requests, c.requests);
  }
}

TEST(lwHTTPClientScripted, BytesOnAnIdleConnectionAreNotTakenForTheNextAnswer) {
  std::mutex mutex;
  std::condition_variable changed;
  bool firstRead = false, staleSent = false;
  ScriptedPeer peer([&](lwConnection& connection, int index) {
    if (ReadRequest(connection).empty()) return;
    if (index > 0) {
      Send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh");
      ReadRequest(connection);
      return;
    }
    Send(connection, kOk);
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return firstRead; });
    // An answer no one asked for, after the first one was read.
    Send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale");
    staleSent = true;
    changed.notify_all();
    lock.unlock();
    ReadRequest(connection);
  });

  lwHTTPClient client;
  ASSERT_NE(client.Execute(peer.Url("/first")), nullptr) << client.ErrorMessage();
  {
    std::unique_lock lock(mutex);
    firstRead = true;
    changed.notify_all();
    changed.wait(lock, [&] { return staleSent; });
  }
  // Loopback has delivered the stale bytes once the peer's write returned.
  const auto second = client.Execute(peer.Url("/second"));
  ASSERT_NE(second, nullptr) << client.ErrorMessage();
  EXPECT_EQ(second->Content, "fresh");
  EXPECT_EQ(peer.Connections(), 2);
}

TEST(lwHTTPClientScripted, TheWholeHeadMustArriveWithinTheReadTimeOut) {
  struct Case {
    const char* name;
    std::string start;  // sent at once
    std::string drip;   // then one byte every 20 ms, over and over
  };
  const Case cases[] = {
      {"a head that drips", "HTTP/1.1 200 OK\r\nX-Slow: ", "abcdefgh"},
      {"interim responses that drip", "", "HTTP/1.1 100 Continue\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer* self = nullptr;
    ScriptedPeer peer([&](lwConnection& connection, int) {
      if (ReadRequest(connection).empty()) return;
      Send(connection, c.start);
      Drip(connection, *self, c.drip);
    });
    self = &peer;
    lwHTTPClient client;
    client.SetReadTimeout(400ms);  // each byte comes well within it; the head never does
    EXPECT_EQ(client.Execute(peer.Url("/")), nullptr);
    EXPECT_EQ(client.ErrorCode(), static_cast<int>(lwNetError::ReadTimeout));
    EXPECT_EQ(client.ErrorMessage(), "read timed out: response head not complete within 400 ms");
  }
}

TEST(lwHTTPClientScripted, TheTotalTimeLimitEndsABodyThatDrips) {
  ScriptedPeer* self = nullptr;
  ScriptedPeer peer([&](lwConnection& connection, int) {
    if (ReadRequest(connection).empty()) return;
    Send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    Drip(connection, *self, "0123456789");
  });
  self = &peer;
  lwHTTPClient client;
  client.SetReadTimeout(2s);  // each byte comes well within it
  client.SetTotalTimeout(300ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Execute(peer.Url("/")), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(client.ErrorCode(), static_cast<int>(lwNetError::ReadTimeout));
  EXPECT_NE(client.ErrorMessage().find("the whole exchange took longer than 300 ms"), std::string::npos)
      << client.ErrorMessage();
}

// Every wait of a call ends by its total-time limit, with the one error that says so: the TLS
// handshake with a server that never answers it, and another client's wait (same TLS context,
// so the same pool) for the connection that handshake was to give.
TEST(lwHTTPClientScripted, TheTotalTimeLimitBoundsTheHandshakeAndThePoolWait) {
  std::mutex mutex;
  std::condition_variable arrived;
  bool connected = false;
  ScriptedPeer* self = nullptr;
  ScriptedPeer peer([&](lwConnection& connection, int) {
    {
      std::lock_guard lock(mutex);
      connected = true;
    }
    arrived.notify_all();
    // Takes the ClientHello and answers nothing, until the client goes.
    char bytes[4096];
    for (error_code ec; !self->Stopping();) {
      if (connection.ReadSome(asio::buffer(bytes), ec) == 0 && ec != beast::error::timeout) return;
    }
  });
  self = &peer;
  const auto tls = lwSSLContext::New(lwSSLContext::kTlsClient);
  const std::string url = "https://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  struct Outcome {
    bool answered = true;
    int code = 0;
    std::string message;
    Clock::duration taken{};
  };
  const auto run = [&](std::chrono::milliseconds total) {
    lwHTTPClient client;
    client.SetSSLContext(tls);
    client.SetConnectTimeout(10s);
    client.SetTotalTimeout(total);
    const auto started = Clock::now();
    Outcome outcome;
    outcome.answered = client.Execute(url) != nullptr;
    outcome.taken = Clock::now() - started;
    outcome.code = client.ErrorCode();
    outcome.message = client.ErrorMessage();
    return outcome;
  };
  Outcome opener;
  std::thread first([&] { opener = run(800ms); });
  {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return connected; });
  }
  const Outcome waiter = run(300ms);
  first.join();
  const std::pair<const Outcome*, const char*> outcomes[] = {{&opener, "800 ms"}, {&waiter, "300 ms"}};
  for (const auto& [outcome, text] : outcomes) {
    SCOPED_TRACE(outcome == &opener ? "the opener" : "the waiter");
    EXPECT_FALSE(outcome->answered);
    EXPECT_EQ(outcome->code, static_cast<int>(lwNetError::ReadTimeout)) << outcome->message;
    EXPECT_EQ(outcome->message, std::string("read timed out: the whole exchange took longer than ") + text);
  }
  EXPECT_LT(waiter.taken, 800ms);
  EXPECT_LT(opener.taken, 1500ms);
  EXPECT_EQ(peer.Connections(), 1);
}

// Decoding is part of the exchange: a body whose last byte comes just before the total-time
// limit, and that would take far longer to inflate than is left, ends at the limit.
TEST(lwHTTPClientScripted, TheTotalTimeLimitEndsASlowDecode) {
  const std::string bomb = lwtest::GzipBomb(1024);  // 1 GiB of zeros
  ScriptedPeer peer([&](lwConnection& connection, int) {
    if (ReadRequest(connection).empty()) return;
    const auto asked = Clock::now();
    Send(connection, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                         std::to_string(bomb.size()) + "\r\n\r\n");
    Send(connection, std::string_view(bomb).substr(0, bomb.size() - 1));
    std::this_thread::sleep_until(asked + 900ms);
    Send(connection, std::string_view(bomb).substr(bomb.size() - 1));
    ReadRequest(connection);  // until the client closes
  });
  lwHTTPClient client;
  client.SetAcceptEncoding(true);
  client.SetBodyLimit(uint64_t{4} << 30);
  client.SetTotalTimeout(1s);
  const auto started = Clock::now();
  EXPECT_EQ(client.Execute(peer.Url("/")), nullptr);
  EXPECT_LT(Clock::now() - started, 1600ms);
  EXPECT_EQ(client.ErrorCode(), static_cast<int>(lwNetError::ReadTimeout)) << client.ErrorMessage();
  EXPECT_EQ(client.ErrorMessage(), "read timed out: the whole exchange took longer than 1 s");
  EXPECT_NE(client.ErrorSource().find("decode the body from"), std::string::npos) << client.ErrorSource();
}

// A lookup that never answers until released, standing in for a resolver that hangs.
std::mutex gLookupMutex;
std::condition_variable gLookupReleased;
bool gLookupRelease = false;

error_code HangingLookup(const std::string&, uint16_t, bool, std::vector<tcp::endpoint>&) {
  std::unique_lock lock(gLookupMutex);
  gLookupReleased.wait(lock, [] { return gLookupRelease; });
  return asio::error::host_not_found;
}

// A name with both loopback addresses, 127.0.0.1 listed first.
error_code DualStackLookup(const std::string&, uint16_t port, bool, std::vector<tcp::endpoint>& out) {
  out = {{asio::ip::make_address("127.0.0.1"), port}, {asio::ip::make_address("::1"), port}};
  return {};
}

TEST(lwHTTPClientScripted, ADualStackNameReachesTheServerOnEitherAddress) {
  lwReplaceLookup(DualStackLookup);
  for (const char* listening : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(listening);
    ScriptedPeer peer(
        [](lwConnection& connection, int) {
          ReadRequest(connection);
          Send(connection, kOk);
        },
        listening);
    lwHTTPClient client;
    const auto port = std::to_string(peer.Port());
    const auto response = client.Execute("http://dual.test:" + port + "/");
    ASSERT_NE(response, nullptr) << client.ErrorMessage();
    EXPECT_EQ(response->Content, "ok");
  }
  lwReplaceLookup(nullptr);
}

TEST(lwHTTPClientScripted, AbandonedLookupsAreBounded) {
  lwReplaceLookup(HangingLookup);
  lwHTTPClient client;
  client.SetConnectTimeout(20ms);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(client.Execute("http://hangs.example/"), nullptr);
    EXPECT_EQ(client.ErrorCode(), static_cast<int>(lwNetError::NameResolution));
    EXPECT_EQ(client.ErrorMessage(), "name resolution failed: no answer within 20 ms");
    EXPECT_LE(lwRunningLookups(), kLookupThreadLimit);
  }
  EXPECT_EQ(lwRunningLookups(), kLookupThreadLimit);
  {
    std::lock_guard lock(gLookupMutex);
    gLookupRelease = true;
  }
  gLookupReleased.notify_all();
  lwReplaceLookup(nullptr);
  const auto deadline = Clock::now() + 10s;
  while (lwRunningLookups() > 0 && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(lwRunningLookups(), 0);
}

}  // namespace
