// lwHTTPClient over HTTP/2 against scripted servers that misbehave: each row a script of
// frames written by hand, and what the client must make of it. Whatever the server does, the
// call ends within the client's time-outs with a response or the error triple, holds no more
// than its limits, and never sends a POST twice once its bytes went out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lwCompressed.h"
#include "lwForm.h"
#include "lwH2Peer.h"
#include "lwHTTPClient.h"
#include "lwNetError.h"
#include "lwSSLContext.h"
#include "lwTestKit.h"

using namespace std::chrono_literals;
using lwtest::H2Peer;
using lwtest::H2PeerConnection;
namespace h2 = lwtest::h2;

namespace {

// One case of the table. Rows are filled by position and drop the trailing fields they don't need,
// so a short row such as {name, script, false, 200} expects one connection, one request and no
// error. The error, detail and step are compared only when status is 0.
struct Row {
  const char* name;
  H2Peer::Script script;
  bool post = false;
  int status = 0;                 // the response expected, or 0 for a failure
  lwNetError error = lwNetError::None;
  const char* detail = "";        // a part of ErrorMessage()
  const char* step = "";          // a part of ErrorSource()
  int connections = 1;
  int requests = 1;               // the requests the server saw
};

// Answers one request with 200 "hello".
void Answer(H2PeerConnection& peer) {
  // ReadRequest yields nothing when no request could be read, and the script then ends without
  // sending.
  const auto request = peer.ReadRequest();
  if (!request) return;
  peer.Send(h2::Response(request->stream, 200, "hello"));
  peer.WaitForClose();
}

std::string Filler(size_t size) { return std::string(size, 'x'); }

// Reads the request and hands back its stream (0 when none came).
uint32_t Take(H2PeerConnection& peer, bool wholeBody = true) {
  // With wholeBody false the script goes on without the complete body. The POST rows need that:
  // their 100000 bytes don't fit in the flow-control window, so waiting for all of them could
  // block the script.
  const auto request = peer.ReadRequest(wholeBody);
  return request ? request->stream : 0;
}

// Each script runs once per connection and gets the connection's index, counted from 0; most
// ignore it. A script gives up when Start fails. The limits that the details quote, 1 s and 2000
// bytes, are set on the client in the test below, so change them together.
const Row kRows[] = {
    {"a well-behaved server; our SETTINGS refuse push and bound the header list and table",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const auto& settings = peer.ClientSettings();
       // The check runs in the server's script, so its verdict travels as the status: 200 when all
       // three settings are right, 500 otherwise, which fails the row. Each count comes before its
       // at, which would throw on a setting the client left out.
       const bool bounded = settings.count(h2::kEnablePush) && settings.at(h2::kEnablePush) == 0 &&
                            settings.count(h2::kHeaderTableSize) &&
                            settings.at(h2::kHeaderTableSize) == 4096 &&
                            settings.count(h2::kMaxHeaderListSize) &&
                            settings.at(h2::kMaxHeaderListSize) == 65536;
       const uint32_t stream = Take(peer);
       peer.Send(h2::Response(stream, bounded ? 200 : 500, "hello"));
       peer.WaitForClose();
     },
     false, 200},
    {"a header list over the limit across CONTINUATION frames",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       // Flags of 0 leave out END_HEADERS, so the header block stays open and only CONTINUATION
       // frames may follow until one carries that flag.
       std::string frames = h2::Headers(stream, h2::Block({{":status", "200"}}), 0);
       // Each field stays below the default frame size of 16384 bytes, so only the sum is at
       // fault: six fillers make 60000 bytes, and the seventh passes 65536 with 70000.
       for (int i = 0; i < 8; ++i)
         frames += h2::Continuation(stream, h2::Block({{"x-filler", Filler(10000)}}));
       frames += h2::Continuation(stream, h2::Block({{"x-last", "1"}}), h2::kEndHeaders);
       peer.Send(frames);
       peer.WaitForClose();
     },
     false, 0, lwNetError::HeaderTooLarge, "over 65536 bytes", "read response from"},
    {"an endless CONTINUATION sequence ends at the limit",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       if (!peer.Send(h2::Headers(stream, h2::Block({{":status", "200"}}), 0))) return;
       // An empty fragment adds nothing to the header list, so the size limit can't stop this
       // sequence. That is why the row expects MalformedResponse and not HeaderTooLarge.
       const std::string empty = h2::Continuation(stream, "");
       // The sending is done in the condition: the loop ends as soon as the client has closed and
       // Send fails. The count only keeps the script finite.
       for (int i = 0; i < 1000000 && peer.Send(empty); ++i) {
       }
     },
     false, 0, lwNetError::MalformedResponse, "CONTINUATION", "read response from"},
    {"a small HPACK block that decodes to a header list over the limit",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       // HPACK counts a field as name, value and 32 bytes: 5 + 4000 + 32 = 4037, which just fits
       // the 4096-byte table. Each reference then repeats the field at almost no cost on the wire.
       // The literal and 20 references decode to 21 * 4037 = 84777 bytes, so the limit has to
       // apply to the decoded size.
       std::string block = h2::Block({{":status", "200"}}) + h2::IndexedLiteral("x-big", Filler(4000));
       for (int i = 0; i < 20; ++i) block += h2::DynamicReference(1);
       peer.Send(h2::Headers(stream, block, h2::kEndHeaders | h2::kEndStream));
       peer.WaitForClose();
     },
     false, 0, lwNetError::HeaderTooLarge, "header list is over 65536 bytes", "read response from"},
    {"an HPACK table size update beyond the size we announced",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       // The update asks for 1048576 bytes where the client announced 4096. It stands before the
       // fields because HPACK allows a size update only at the start of a block.
       peer.Send(h2::Headers(stream, h2::TableSizeUpdate(1 << 20) + h2::Block({{":status", "200"}}),
                             h2::kEndHeaders | h2::kEndStream));
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "HTTP/2", "read response from"},
    {"a pushed stream is refused",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       // The promise is well formed, with an even stream number and all request pseudo-headers, so
       // what is wrong with it is that push was disabled. The complete 200 behind it must not
       // rescue the call.
       peer.Send(h2::PushPromise(stream, 2, h2::Block({{":method", "GET"}, {":path", "/pushed"},
                                                       {":scheme", "https"},
                                                       {":authority", "localhost"}})) +
                 h2::Response(stream, 200, "hello"));
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "PUSH_PROMISE", "read response from"},
    // Connection errors nghttp2 finds: the message names the frame and the error code.
    {"a WINDOW_UPDATE that overflows the connection's window",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       Take(peer);
       // 0x7fffffff is a legal increment by itself, but the connection's window already stands at
       // 65535 and may not exceed 2^31 - 1. Stream 0 addresses the connection.
       peer.Send(h2::WindowUpdate(0, 0x7fffffff));
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "FLOW_CONTROL_ERROR", "read response from"},
    {"DATA on a stream never opened",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       Take(peer);
       // Odd streams are the client's to open, and its one request took the first of them, so
       // stream 5 is still idle.
       peer.Send(h2::Data(5, "hello", false));
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "DATA", "read response from"},
    {"HEADERS on an even stream that was never promised",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       Take(peer);
       peer.Send(h2::Headers(2, h2::Block({{":status", "200"}}), h2::kEndHeaders | h2::kEndStream));
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "PROTOCOL_ERROR", "read response from"},
    {"a frame over the largest frame size we allow",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       // 20000 bytes exceed the default frame limit of 16384 and the test's body limit of 2000 as
       // well. The row expects the frame error, so the frame size must be judged before the body
       // is counted.
       peer.Send(h2::Headers(stream, h2::Block({{":status", "200"}})) +
                 h2::Data(stream, Filler(20000), false));
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "FRAME_SIZE_ERROR", "read response from"},
    {"RST_STREAM on an idle stream",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       Take(peer);
       peer.Send(h2::RstStream(7, h2::kInternalError));
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "RST_STREAM", "read response from"},
    {"GOAWAY with an error code mid-response names the code and the server's words",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       // Five of the ten announced bytes arrive and the stream isn't ended, so the response is
       // incomplete. GOAWAY names this stream as the last one processed, which rules out a repeat.
       // The script then returns without waiting for the client to close.
       peer.Send(h2::Headers(stream, h2::Block({{":status", "200"}, {"content-length", "10"}})) +
                 h2::Data(stream, "hello", false) +
                 h2::GoAway(stream, h2::kEnhanceYourCalm, "too many requests"));
     },
     false, 0, lwNetError::ClosedEarly, "ENHANCE_YOUR_CALM: too many requests", "read response from"},
    {"PINGs are answered",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       std::string pings;
       for (int i = 0; i < 10; ++i) pings += h2::Ping(i);
       peer.Send(pings);
       // Other frames may come between the acknowledgements and are simply read past. A failed
       // read ends the loop too, so a lost connection can't hang the script; the count is then
       // short and the answer is 500.
       while (peer.PingAcks() < 10 && peer.ReadFrame()) {
       }
       peer.Send(h2::Response(stream, peer.PingAcks() == 10 ? 200 : 500, "hello"));
       peer.WaitForClose();
     },
     false, 200},
    {"a PING flood ends the connection",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       Take(peer);
       std::string pings;
       // Every PING obliges the client to send an acknowledgement. Ten of them are answered in the
       // row above; 5000 in a single send must end the connection instead.
       for (int i = 0; i < 5000; ++i) pings += h2::Ping(i);
       peer.Send(pings);
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "flood", "read response from"},
    {"a SETTINGS flood ends the connection",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       Take(peer);
       std::string settings;
       // An empty SETTINGS frame changes nothing, yet it has to be acknowledged like any other, so
       // it can flood the client just as PING does.
       for (int i = 0; i < 5000; ++i) settings += h2::Settings();
       peer.Send(settings);
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "flood", "read response from"},
    {"a flow-control window that never opens: the POST fails at the send deadline, once",
     [](H2PeerConnection& peer, int) {
       // An initial window of 0 lets the request's HEADERS through but no DATA, so the body can't
       // start until a WINDOW_UPDATE, which this script doesn't send.
       if (!peer.Start({{h2::kInitialWindowSize, 0}})) return;
       Take(peer, false);
       peer.WaitForClose();
     },
     true, 0, lwNetError::SendFailed, "not sent within 1 s", "send to"},
    {"GOAWAY mid-response: the answered stream fails and is not sent again",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       peer.Send(h2::Headers(stream, h2::Block({{":status", "200"}, {"content-length", "10"}})) +
                 h2::Data(stream, "hello", false) + h2::GoAway(stream));
     },
     false, 0, lwNetError::ClosedEarly, "closed", "read response from"},
    {"GOAWAY below the stream: the GET goes again on a new connection",
     [](H2PeerConnection& peer, int connection) {
       if (!peer.Start()) return;
       // The first connection has index 0 and turns the request away; a later one answers it.
       if (connection > 0) return Answer(peer);
       Take(peer);
       // A last stream of 0 says that the server processed no request, so the GET may be repeated.
       // The server reads it on both connections, hence two connections and two requests.
       peer.Send(h2::GoAway(0));
       peer.WaitForClose();
     },
     false, 200, lwNetError::None, "", "", 2, 2},
    {"GOAWAY below the stream: a POST whose bytes went out is not sent again",
     [](H2PeerConnection& peer, int connection) {
       if (!peer.Start()) return;
       if (connection > 0) return Answer(peer);
       // The 100000-byte body can't all go out in the default window of 65535, so GOAWAY finds the
       // client still sending, and the step is "send to". A repeated POST would be answered with
       // 200 on the second connection and fail the row.
       Take(peer, false);
       peer.Send(h2::GoAway(0));
       peer.WaitForClose();
     },
     true, 0, lwNetError::ClosedEarly, "REFUSED_STREAM", "send to"},
    {"REFUSED_STREAM: the GET goes again",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       // REFUSED_STREAM ends just the one stream, with the promise that it wasn't processed. The
       // second Take reads the repeated GET on the same connection, so the row expects one
       // connection and two requests.
       peer.Send(h2::RstStream(Take(peer), h2::kRefusedStream));
       peer.Send(h2::Response(Take(peer), 200, "hello"));
       peer.WaitForClose();
     },
     false, 200, lwNetError::None, "", "", 1, 2},
    {"a stream reset by the server",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       // Unlike REFUSED_STREAM, this code doesn't say that the request went unprocessed, so even a
       // GET is not repeated.
       peer.Send(h2::RstStream(Take(peer), h2::kInternalError));
       peer.WaitForClose();
     },
     false, 0, lwNetError::ClosedEarly, "INTERNAL_ERROR", "read response from"},
    {"a body over the body limit",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       // No content-length is sent, so the client can find the excess only by counting the DATA it
       // receives: 3000 bytes against 2000.
       peer.Send(h2::Headers(stream, h2::Block({{":status", "200"}})) +
                 h2::Data(stream, Filler(3000), true));
       peer.WaitForClose();
     },
     false, 0, lwNetError::BodyTooLarge, "2000", "read response from"},
    {"a head that never comes",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       Take(peer);
       peer.WaitForClose();
     },
     false, 0, lwNetError::ReadTimeout, "response head not complete within 1 s", "read response from"},
    {"empty DATA frames do not keep the call alive past the read time-out",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       peer.Send(h2::Headers(stream, h2::Block({{":status", "200"}})));
       // The frames would go on for 40 * 100 ms = 4 s, far past the 1 s time-out. A client that
       // restarted its clock on each of them would not stop in time; Send fails once it has
       // closed.
       for (int i = 0; i < 40 && peer.Send(h2::Data(stream, "", false)); ++i)
         std::this_thread::sleep_for(100ms);
     },
     false, 0, lwNetError::ReadTimeout, "nothing received within 1 s", "read response from"},
    {"a status outside 100 to 599",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       // 600 has three digits and so passes as HTTP/2; it is the range from 100 to 599 that
       // refuses it. The status of 20 in the next row already fails as a protocol error.
       peer.Send(h2::Response(Take(peer), 600, "hello"));
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "status code 600 is outside 100 to 599",
     "read response from"},
    {"a status that is not three digits breaks the protocol's rules",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       peer.Send(h2::Headers(stream, h2::Block({{":status", "20"}}), h2::kEndHeaders | h2::kEndStream));
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "HTTP/2", "read response from"},
    {"HTTP/1.1 bytes after ALPN chose h2",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       Take(peer);
       // Read as a frame header, the first three bytes, "HTT", give a length of 0x485454, or
       // 4740180 bytes, far over the frame limit.
       peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
       peer.WaitForClose();
     },
     false, 0, lwNetError::MalformedResponse, "HTTP/2", "read response from"},
    {"an interim 103 before the final response",
     [](H2PeerConnection& peer, int) {
       if (!peer.Start()) return;
       const uint32_t stream = Take(peer);
       // The interim head leaves the stream open. The client must pass over it and report the 200
       // that follows.
       peer.Send(h2::Headers(stream, h2::Block({{":status", "103"}, {"link", "</a.css>"}})) +
                 h2::Response(stream, 200, "hello"));
       peer.WaitForClose();
     },
     false, 200},
};

// Every row gets its own server and client, so no connection or count carries over. A failed
// ASSERT leaves the whole test and skips the remaining rows, while a failed EXPECT lets them run.
TEST(lwHTTP2Scripted, EachHostileServerEndsInAResponseOrTheErrorTriple) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    H2Peer server(row.script);
    ASSERT_TRUE(server.Ready());
    lwHTTPClient client;
    auto tls = lwSSLContext::New(lwSSLContext::kTlsClient);
    // The server's certificate is verified against the test CA; without it the handshake would
    // hide what the row is about.
    ASSERT_TRUE(tls->LoadVerifyFile(lwtest::CaFile()));
    client.SetSSLContext(tls);
    client.SetReadTimeout(1s);
    client.SetBodyLimit(2000);
    lwForm form;
    form.SetVar("data", std::string(100000, 'a'));  // over the default window of 65535 bytes
    const auto started = std::chrono::steady_clock::now();
    const auto response = row.post ? client.Execute(server.Url("/"), std::nullopt, form)
                                   : client.Execute(server.Url("/"));
    const auto taken = std::chrono::steady_clock::now() - started;
    if (row.status != 0) {
      ASSERT_NE(response, nullptr) << client.ErrorMessage() << " / " << client.ErrorSource();
      EXPECT_EQ(response->StatusCode, row.status);
      // HTTP/2 has no reason phrase, so the start line ends with the status.
      EXPECT_EQ(response->StartLine, "HTTP/2 " + std::to_string(row.status));
      EXPECT_EQ(response->Content, "hello");
    } else {
      ASSERT_EQ(response, nullptr);
      EXPECT_EQ(client.ErrorCode(), static_cast<int>(row.error)) << client.ErrorMessage();
      // Only a part of the text has to match. An empty detail or step is found in any string and
      // so checks nothing.
      EXPECT_NE(client.ErrorMessage().find(row.detail), std::string::npos) << client.ErrorMessage();
      EXPECT_NE(client.ErrorSource().find(row.step), std::string::npos) << client.ErrorSource();
    }
    EXPECT_LT(taken, 5s);
    // The server counts a request before it answers it: once Execute is back the counts say
    // whether anything was sent again.
    EXPECT_EQ(server.Requests(), row.requests);
    // Together with the requests this tells the two kinds of repeat apart: on the same connection
    // (1 and 2) or on a new one (2 and 2).
    EXPECT_EQ(server.Connections(), row.connections);
  }
}

}  // namespace

namespace {

// Frames that carry no response bytes (no header field, no DATA payload), sent every 150 ms
// after the response head: none of them may keep a call alive past the read time-out, and a
// connection on which only they arrive is not kept for the next request.
TEST(lwHTTP2Scripted, FramesWithoutResponseBytesDoNotKeepACallAlive) {
  struct Case {
    const char* name;
    // Builds the frame to repeat. Cases that concern the whole connection ignore the stream. The
    // lambdas capture nothing, which lets them convert to a plain function pointer.
    std::string (*frame)(uint32_t stream);
  };
  // Each frame is legal, so the client has no protocol error to report and only its clock can end
  // the call. The window increments are 1 because 0 is an error, and 40 of them come nowhere near
  // an overflow.
  const Case cases[] = {
      {"WINDOW_UPDATE on the stream", [](uint32_t s) { return h2::WindowUpdate(s, 1); }},
      {"WINDOW_UPDATE on the connection", [](uint32_t) { return h2::WindowUpdate(0, 1); }},
      {"PRIORITY on the stream", [](uint32_t s) { return h2::Priority(s); }},
      {"DATA of padding only", [](uint32_t s) { return h2::PaddedData(s, 32); }},
      {"empty DATA", [](uint32_t s) { return h2::Data(s, "", false); }},
      {"a frame of an unknown type on the stream",
       [](uint32_t s) { return h2::Encode({0xbb, 0, s, "extension bytes"}); }},
      {"PING", [](uint32_t) { return h2::Ping(7); }},
      {"SETTINGS", [](uint32_t) { return h2::Settings(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2Peer server([&](H2PeerConnection& peer, int connection) {
      if (!peer.Start()) return;
      if (connection > 0) return Answer(peer);
      const uint32_t stream = Take(peer);
      if (!peer.Send(h2::Headers(stream, h2::Block({{":status", "200"}})))) return;
      // The 150 ms gaps are shorter than the 600 ms time-out. If these frames counted as progress,
      // the call would last up to 40 * 150 ms = 6 s, well over the 1.6 s allowed below.
      for (int i = 0; i < 40 && peer.Send(c.frame(stream)); ++i) std::this_thread::sleep_for(150ms);
    });
    ASSERT_TRUE(server.Ready());
    lwHTTPClient client;
    auto tls = lwSSLContext::New(lwSSLContext::kTlsClient);
    ASSERT_TRUE(tls->LoadVerifyFile(lwtest::CaFile()));
    client.SetSSLContext(tls);
    client.SetReadTimeout(600ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Execute(server.Url("/")), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 600ms + 1s);  // the time-out and a margin
    EXPECT_EQ(client.ErrorCode(), static_cast<int>(lwNetError::ReadTimeout)) << client.ErrorMessage();
    EXPECT_EQ(client.ErrorMessage(), "read timed out: nothing received within 600 ms");
    // The silent connection was closed: the next request goes over a new one.
    const auto next = client.Execute(server.Url("/"));
    ASSERT_NE(next, nullptr) << client.ErrorMessage();
    EXPECT_EQ(next->Content, "hello");
    // One connection for the call that timed out and one for the next. A count of 1 would mean
    // that the silent connection had been used again.
    EXPECT_EQ(server.Connections(), 2);
  }
}

}  // namespace

namespace {

// Threads on one client share one HTTP/2 connection: the server sees every request on it.
TEST(lwHTTP2Scripted, ThreadsShareOneConnection) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  H2Peer server([](H2PeerConnection& peer, int) {
    if (!peer.Start()) return;
    // Requests are answered in turn until no more can be read, so the connection stays open for
    // all the threads.
    while (const auto request = peer.ReadRequest())
      peer.Send(h2::Response(request->stream, 200, "hello"));
  });
  ASSERT_TRUE(server.Ready());
  lwHTTPClient client;
  auto tls = lwSSLContext::New(lwSSLContext::kTlsClient);
  ASSERT_TRUE(tls->LoadVerifyFile(lwtest::CaFile()));
  client.SetSSLContext(tls);
  // Written by all the threads, hence atomic. They only count, and the checks wait until every
  // thread has been joined.
  std::atomic<int> answered = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        const auto response = client.Execute(server.Url("/"));
        if (response && response->StartLine == "HTTP/2 200" && response->Content == "hello")
          ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_EQ(server.Requests(), kThreads * kEach);
  // The threads may all make their first call at once, so a thread that finds no connection yet
  // must share the one being opened rather than open its own.
  EXPECT_EQ(server.Connections(), 1);
}

}  // namespace

namespace {

// Gives the client a TLS context that accepts the test CA and returns the same client, so that a
// setter can be chained. If the CA file doesn't load, the client is left as it was.
lwHTTPClient& Trusting(lwHTTPClient& client) {
  auto tls = lwSSLContext::New(lwSSLContext::kTlsClient);
  if (tls->LoadVerifyFile(lwtest::CaFile())) client.SetSSLContext(tls);
  return client;
}

// A stream that keeps trickling in is cut at the total-time limit, not kept alive by its
// progress.
TEST(lwHTTP2Scripted, TheTotalTimeLimitEndsAStreamThatTrickles) {
  H2Peer server([](H2PeerConnection& peer, int) {
    if (!peer.Start()) return;
    const uint32_t stream = Take(peer);
    if (!peer.Send(h2::Headers(stream, h2::Block({{":status", "200"}})))) return;
    // One byte every 100 ms keeps the 1 s read time-out from expiring, and the trickle would last
    // 4 s. Only the 600 ms total limit can end the call within the 2 s checked below.
    for (int i = 0; i < 40; ++i) {
      if (!peer.Send(h2::Data(stream, "x", false))) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  ASSERT_TRUE(server.Ready());
  lwHTTPClient client;
  Trusting(client).SetReadTimeout(1s);
  client.SetTotalTimeout(600ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Execute(server.Url("/")), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(client.ErrorCode(), static_cast<int>(lwNetError::ReadTimeout)) << client.ErrorMessage();
  // A silent stream gives the same error code, so the message is what shows that the total limit
  // ended the call.
  EXPECT_NE(client.ErrorMessage().find("the whole exchange took longer than"), std::string::npos)
      << client.ErrorMessage();
}

// Asked for, a compressed body is decoded over HTTP/2 too; not asked for, it stays as it came.
TEST(lwHTTP2Scripted, ACompressedBodyIsDecodedWhenAskedFor) {
  const std::string text = lwtest::CompressibleText(50000);
  H2Peer server([&](H2PeerConnection& peer, int) {
    if (!peer.Start()) return;
    while (const auto request = peer.ReadRequest()) {
      // The body is compressed whether or not the client asked for it, which is what the second
      // pass needs. Its content-length is the compressed size.
      const std::string body = lwtest::Gzip(text);
      peer.Send(h2::Headers(request->stream,
                            h2::Block({{":status", "200"},
                                       {"content-encoding", "gzip"},
                                       {"content-length", std::to_string(body.size())}})) +
                h2::Data(request->stream, body, true));
    }
  });
  ASSERT_TRUE(server.Ready());
  for (const bool decode : {true, false}) {
    SCOPED_TRACE(decode);
    lwHTTPClient client;
    Trusting(client).SetAcceptEncoding(decode);
    const auto response = client.Execute(server.Url("/"));
    ASSERT_NE(response, nullptr) << client.ErrorMessage();
    EXPECT_EQ(response->StartLine, "HTTP/2 200");
    // One comparison serves both passes: the content must equal the text when decoding was asked
    // for and must differ from it when it wasn't.
    EXPECT_EQ(response->Content == text, decode);
    // The encoded length is the size on the wire, so it is the same in both passes, decoded or
    // not.
    EXPECT_EQ(response->EncodedLength, static_cast<int64_t>(lwtest::Gzip(text).size()));
  }
}

}  // namespace
