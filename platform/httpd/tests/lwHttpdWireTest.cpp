// lwhttpd on the wire, as a hostile or careless client meets it: request framing that could
// smuggle one request inside another, the target forms, empty lines, folders without their
// slash and the heads of bodiless answers, each row with the bytes sent, the answer expected
// and a bound on how long it may take; then slow entry points that must not hold up anything
// else, and a stop that does not wait for them without end; each over HTTP and HTTPS.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lwBothListeners.h"
#include "lwHttpdProcess.h"
#include "lwRawClient.h"
#include "lwTestKit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lwhttpdtest;

namespace {

using Clock = std::chrono::steady_clock;
using lwhttpdWire = BothListeners;
LW_ON_BOTH_LISTENERS(lwhttpdWire);

TEST_P(lwhttpdWire, FramingRowsAnswerOrCloseInTime) {
  ScratchFolder scratch;
  // The folder rows need a real folder with an index page, to tell the redirect for /sub from the
  // page served for /sub/.
  fs::create_directories(scratch / "www/sub");
  std::ofstream(scratch / "www/sub/index.html") << "<a href=page.html>page</a>";
  std::ofstream(scratch / "www/hello.txt") << "hello";
  HttpdProcess httpd(scratch, "", Listen());
  ASSERT_GT(httpd.Port(), 0);

  const std::string host = "Host: h\r\n";
  // A complete, valid request placed right behind a doubtful one. A server that misjudges where
  // the first ends would take this as the next request and answer twice, which the count of
  // responses below catches.
  const std::string smuggled = "GET /hello.txt?SMUGGLED HTTP/1.1\r\n" + host + "\r\n";
  struct Row {
    const char* name;
    std::string bytes;
    // 400 is for framing that is malformed or ambiguous, such as chunked not being the last
    // coding. "gzip, chunked" is well formed but uses a coding the server does not handle, hence
    // 501.
    const char* status;  // the start of the only answer; "" for a close without one
    bool closes;
    // The empty default is found in every reply, so a row without a text of its own checks nothing
    // here.
    const char* mustContain = "";
    // A row that names another text gives up the SMUGGLED check. The text may not be empty,
    // because an empty one is found everywhere and would fail the row.
    const char* mustNotContain = "SMUGGLED";
  } rows[] = {
      {"chunked then identity", "POST /style.css HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled, "HTTP/1.1 400 ", true},
      {"xchunked", "POST /style.css HTTP/1.1\r\n" + host + "Transfer-Encoding: xchunked\r\n\r\n" + smuggled, "HTTP/1.1 400 ", true},
      {"identity", "POST /style.css HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n" + smuggled, "HTTP/1.1 400 ", true},
      {"gzip, chunked", "POST /style.css HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n" + smuggled, "HTTP/1.1 501 ", true},
      {"coding in HTTP/1.0", "POST /style.css HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, "HTTP/1.0 400 ", true},
      {"length and coding", "POST /style.css HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, "HTTP/1.1 400 ", true},
      {"obs-fold", "GET /style.css HTTP/1.1\r\n" + host + "X-A: 1\r\n Content-Length: 40\r\n\r\n" + smuggled, "HTTP/1.1 400 ", true},
      {"no host", "GET /style.css HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", true},
      {"two hosts", "GET /style.css HTTP/1.1\r\n" + host + "Host: i\r\n\r\n", "HTTP/1.1 400 ", true},
      {"relative target", "GET xhello.txt HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 ", true, "", "hello"},
      {"bare LF in chunk framing", "POST /prg/hello HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\nAMT=1\n0\n\n", "HTTP/1.1 400 ", true},
      {"bare LF in the head", "GET /style.css HTTP/1.1\n" + host + "\n", "HTTP/1.1 400 ", true},
      {"chunk extension of megabytes", "POST /prg/hello HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(200000, 'e') + "\r\n", "HTTP/1.1 413 ", true},
      {"trailer of megabytes", "POST /prg/hello HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + [] {
         // Each field takes 207 bytes with its line break, so the loop ends after 967 of them, at
         // 200,169 bytes. No single line is long; only their sum goes over the limit.
         std::string fields;
         while (fields.size() < 200000) fields += "X-T: " + std::string(200, 'v') + "\r\n";
         return fields;
       }(), "HTTP/1.1 413 ", true},
      {"absolute-form target", "GET http://h/hello.txt HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 200 ", true, "\r\n\r\nhello"},
      {"empty lines first", "\r\n\r\nGET /hello.txt HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 200 ", true, "\r\n\r\nhello"},
      {"folder without its slash", "GET /sub?x=1 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 301 ", true, "\r\nLocation: /sub/?x=1\r\n"},
      {"folder with its slash", "GET /sub/ HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 200 ", true, "page.html"},
      {"204 has no length", "GET /prg/status?code=204 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 204 ", true, "X-Good: fine", "Content-Length"},
      {"304 has no length", "GET /prg/status?code=304 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 304 ", true, "X-Good: fine", "Content-Length"},
      {"no control bytes from a plug-in", "GET /prg/status?code=200 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 200 ", true, "X-Good: fine", "X-Bad"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawClient client = Connect(httpd.Port());
    auto start = Clock::now();
    client.Send(row.bytes);  // the server may close before taking all of it
    // A server still waiting for more bytes shows up as a failed row after 3 seconds instead of
    // holding up the whole test.
    std::string reply = client.ReadToClose(3s);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(client.Closed(), row.closes);
    EXPECT_EQ(reply.rfind(row.status, 0), 0u) << reply.substr(0, 300);
    // At most one rather than exactly one, since a row may expect a close without any answer.
    EXPECT_LE(RawClient::CountResponses(reply), 1) << reply.substr(0, 300);
    EXPECT_NE(reply.find(row.mustContain), std::string::npos) << reply.substr(0, 300);
    EXPECT_EQ(reply.find(row.mustNotContain), std::string::npos) << reply.substr(0, 300);
  }
}

// A file of three megabytes whose every byte tells its place.
std::string KnownBytes() {
  // The 17 bytes beyond three megabytes leave an incomplete last block for any buffer of a larger
  // power of two, so a lost tail is noticed.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // i * 7 alone would repeat every 256 bytes and hide data sent from a wrong offset of that step.
  // Adding i / 251 shifts the pattern: byte 0 is 0, byte 256 is 1 and byte 65,536 is 5.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// An empty result means either an empty body or a head that never ended.
std::string BodyOf(const std::string& reply) {
  std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// The line break in front makes the name match only at the start of a line, and in exactly this
// spelling. A missing field gives empty text, which the tests use to check that a field is absent.
std::string FieldOf(const std::string& reply, const std::string& name) {
  std::size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // Skips the name and four more bytes: the line break before it and the colon and space after it.
  at += name.size() + 4;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

TEST_P(lwhttpdWire, FilesWithRangesValidatorsAndHead) {
  ScratchFolder scratch;
  const std::string bytes = KnownBytes();
  std::ofstream(scratch / "www/big.bin", std::ios::binary) << bytes;
  // Over TLS the same bytes go through a buffer instead of sendfile.
  HttpdProcess httpd(scratch, "", Listen());
  ASSERT_GT(httpd.Port(), 0);
  auto get = [&](const std::string& extra, const std::string& method = "GET") {
    RawClient client = Connect(httpd.Port());
    client.Send(method + " /big.bin HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + extra + "\r\n");
    return client.ReadToClose();
  };
  std::string whole = get("");
  ASSERT_EQ(whole.rfind("HTTP/1.1 200 ", 0), 0u) << whole.substr(0, 300);
  EXPECT_TRUE(BodyOf(whole) == bytes);
  {
    // A client that stops reading for a moment: the server finds the socket full (the file is
    // larger than what the kernel buffers) and goes on where it stopped.
    std::string huge;
    for (int i = 0; i < 8; ++i) huge += bytes;
    std::ofstream(scratch / "www/huge.bin", std::ios::binary) << huge;
    RawClient slow = Connect(httpd.Port());
    slow.Send("GET /huge.bin HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    slow.ReadUntil([](const std::string& got) { return got.size() >= 100000; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(BodyOf(slow.ReadToClose()) == huge);
  }
  EXPECT_EQ(FieldOf(whole, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(FieldOf(whole, "Accept-Ranges"), "bytes");
  const std::string etag = FieldOf(whole, "ETag");
  const std::string modified = FieldOf(whole, "Last-Modified");
  ASSERT_FALSE(etag.empty());

  std::string part = get("Range: bytes=1000-1999\r\n");
  EXPECT_EQ(part.rfind("HTTP/1.1 206 ", 0), 0u) << part.substr(0, 300);
  EXPECT_EQ(FieldOf(part, "Content-Range"), "bytes 1000-1999/" + std::to_string(bytes.size()));
  EXPECT_TRUE(BodyOf(part) == bytes.substr(1000, 1000));
  EXPECT_EQ(get("Range: bytes=99999999-\r\n").rfind("HTTP/1.1 416 ", 0), 0u);
  for (const std::string& condition : {"If-None-Match: " + etag, "If-Modified-Since: " + modified}) {
    std::string unchanged = get(condition + "\r\n");
    EXPECT_EQ(unchanged.rfind("HTTP/1.1 304 ", 0), 0u) << unchanged.substr(0, 300);
    EXPECT_EQ(BodyOf(unchanged), "");
    EXPECT_EQ(FieldOf(unchanged, "Content-Length"), "");
  }
  std::string head = get("", "HEAD");
  EXPECT_EQ(FieldOf(head, "Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(BodyOf(head), "");
}

// The preconditions a client may put on a file (If-Match, If-Unmodified-Since: 412 when they
// fail), and the interim answer that only an HTTP/1.1 client may be sent for its expectation.
TEST_P(lwhttpdWire, PreconditionsAndExpectations) {
  ScratchFolder scratch;
  std::ofstream(scratch / "www/hello.txt") << "hello";
  HttpdProcess httpd(scratch, "", Listen());
  ASSERT_GT(httpd.Port(), 0);
  auto ask = [&](const std::string& bytes) {
    RawClient client = Connect(httpd.Port());
    client.Send(bytes);
    return client.ReadToClose(3s);
  };
  const std::string plain = ask("GET /hello.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  const std::string etag = FieldOf(plain, "ETag");
  ASSERT_FALSE(etag.empty()) << plain;
  struct Row {
    std::string fields;
    const char* status;
    const char* body;
  } rows[] = {
      {"If-Match: \"other\"\r\n", "HTTP/1.1 412 ", nullptr},
      {"If-Match: \"other\", " + etag + "\r\n", "HTTP/1.1 200 ", "hello"},
      {"If-Match: *\r\n", "HTTP/1.1 200 ", "hello"},
      {"If-Match: W/" + etag + "\r\n", "HTTP/1.1 412 ", nullptr},  // compared strongly
      {"If-Match: \"other\"\r\nRange: bytes=0-1\r\n", "HTTP/1.1 412 ", nullptr},
      {"If-Unmodified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n", "HTTP/1.1 412 ", nullptr},
      {"If-Unmodified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", "HTTP/1.1 200 ", "hello"},
      {"If-Unmodified-Since: yesterday\r\n", "HTTP/1.1 200 ", "hello"},  // not a date: ignored
      // If-Match decides when present; If-Unmodified-Since is not looked at then.
      {"If-Match: " + etag + "\r\nIf-Unmodified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n", "HTTP/1.1 200 ", "hello"},
      // Before If-None-Match: a failed precondition is 412, not 304.
      {"If-Match: \"other\"\r\nIf-None-Match: " + etag + "\r\n", "HTTP/1.1 412 ", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fields);
    const std::string reply = ask("GET /hello.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + row.fields + "\r\n");
    EXPECT_EQ(reply.rfind(row.status, 0), 0u) << reply.substr(0, 300);
    if (row.body != nullptr) {
      EXPECT_EQ(BodyOf(reply), row.body);
    }
  }

  // Expect: 100-continue: an HTTP/1.1 client is told to go on; an HTTP/1.0 one, which cannot
  // know the interim answer, gets only the final answer once it has sent its body.
  struct Expectation {
    const char* version;
    bool interim;
  } expectations[] = {{"HTTP/1.1", true}, {"HTTP/1.0", false}};
  for (const Expectation& expectation : expectations) {
    SCOPED_TRACE(expectation.version);
    RawClient client = Connect(httpd.Port());
    client.Send(std::string("POST /prg/hello ") + expectation.version +
                "\r\nHost: h\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    const std::string interim = client.ReadUntil(
        [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; },
        expectation.interim ? 3000ms : 500ms);
    EXPECT_EQ(interim, expectation.interim ? "HTTP/1.1 100 Continue\r\n\r\n" : "");
    client.Send("AMT=7");
    const std::string reply = client.ReadToClose(3s);  // what came before included
    EXPECT_NE(reply.find(std::string(expectation.version) + " 200 "), std::string::npos) << reply;
    EXPECT_NE(reply.find("|7"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("100 Continue"), expectation.interim ? 9u : std::string::npos) << reply;
  }
}

// A chunked body as its bytes, or "(broken)".
std::string Unchunked(std::string body) {
  std::string out;
  while (true) {
    const std::size_t lineEnd = body.find("\r\n");
    if (lineEnd == std::string::npos) return "(broken)";
    const std::size_t size = std::stoul(body.substr(0, lineEnd), nullptr, 16);
    if (size == 0) return body.substr(lineEnd) == "\r\n\r\n" ? out : "(broken)";
    if (body.size() < lineEnd + 2 + size + 2) return "(broken)";
    out += body.substr(lineEnd + 2, size);
    body.erase(0, lineEnd + 2 + size + 2);
  }
}

// The source page of a file that escapes to six times its size, sent a piece at a time:
// chunked to an HTTP/1.1 client (the connection kept), until the close to an HTTP/1.0 one.
TEST_P(lwhttpdWire, SourcePagesComeInPieces) {
  ScratchFolder scratch;
  std::ofstream(scratch / "www/quotes.txt") << std::string(300000, '"') << "end";
  HttpdProcess httpd(scratch, "", Listen());
  ASSERT_GT(httpd.Port(), 0);
  std::string escaped;
  for (int i = 0; i < 300000; ++i) escaped += "&quot;";
  const std::string page = "<!doctype html><html><head><title>quotes.txt</title><link rel=stylesheet "
                           "type=text/css href=/style.css></head><body class=viewsource><h1>quotes.txt</h1>"
                           "<pre class=source>" + escaped + "end</pre></body></html>";
  {
    RawClient client = Connect(httpd.Port());
    client.Send(GetRequest("/viewsource?quotes.txt") + GetRequest("/style.css"));
    const std::string reply = client.ReadUntil([](const std::string& got) {
      return got.find("body { margin: 0 }") != std::string::npos;
    });
    const std::size_t second = reply.find("HTTP/1.1 200 ", 1);
    ASSERT_NE(second, std::string::npos);
    const std::string first = reply.substr(0, second);
    EXPECT_EQ(FieldOf(first, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(FieldOf(first, "Content-Length"), "");
    EXPECT_TRUE(Unchunked(BodyOf(first)) == page);
  }
  {
    RawClient client = Connect(httpd.Port());
    client.Send("GET /viewsource?quotes.txt HTTP/1.0\r\n\r\n");
    const std::string reply = client.ReadToClose();
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 ", 0), 0u) << reply.substr(0, 300);
    EXPECT_EQ(FieldOf(reply, "Transfer-Encoding"), "");
    EXPECT_TRUE(BodyOf(reply) == page);
  }
  {
    RawClient client = Connect(httpd.Port());
    client.Send("HEAD /viewsource?quotes.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    const std::string reply = client.ReadToClose();
    EXPECT_EQ(FieldOf(reply, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(BodyOf(reply), "");
  }
}

TEST_P(lwhttpdWire, SlowEntryPointsLeaveFilesFastAndABusyPoolAnswers503) {
  ScratchFolder scratch;
  // One I/O thread: the slow entry point starts on it, and the loop must go on without it.
  HttpdProcess httpd(scratch, "", Listen({"--workers", "1", "--queue", "1", "--io-threads", "1"}));
  ASSERT_GT(httpd.Port(), 0);
  RawClient running = Connect(httpd.Port());
  RawClient queued = Connect(httpd.Port());
  running.Send(GetRequest("/prg/slow?ms=5000"));
  // Nothing comes back to show that a request has been taken up, so the pauses set the order: the
  // first request holds the only worker before the second arrives to fill the queue of one.
  std::this_thread::sleep_for(500ms);
  queued.Send(GetRequest("/prg/slow?ms=10"));
  std::this_thread::sleep_for(500ms);

  RawClient refused = Connect(httpd.Port());
  // With one request running and one queued there is no place left for a third, which must be
  // turned away at once rather than wait.
  refused.Send(GetRequest("/prg/hello"));
  std::string busy = refused.ReadResponses(1);
  EXPECT_EQ(busy.rfind("HTTP/1.1 503 ", 0), 0u) << busy;
  EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos) << busy;

  // The only worker place is held for seconds; files are answered meanwhile, far sooner.
  for (int i = 0; i < 10; ++i) {
    RawClient file = Connect(httpd.Port());
    auto start = Clock::now();
    file.Send(GetRequest("/style.css"));
    EXPECT_EQ(RawClient::CountResponses(file.ReadResponses(1)), 1);
    // About four of the slow request's five seconds remain when the loop begins, so a file that
    // had to wait for the worker would miss this bound.
    EXPECT_LT(Clock::now() - start, 2s);
  }
  // The queued request was accepted, so it must still get its answer once the worker is free.
  EXPECT_EQ(RawClient::CountResponses(queued.ReadResponses(1)), 1);
  EXPECT_NE(running.ReadResponses(1).find("slow done"), std::string::npos);
}

// The connection of an entry point that outlasts the grace time (and the wait for closed
// connections after it) is closed; the plug-in unloads once the entry point has returned.
TEST_P(lwhttpdWire, StopClosesWhatOutlastsTheGraceTimeAndUnloadsAfterIt) {
  ScratchFolder scratch;
  fs::path journal = scratch / "journal.txt";
  HttpdProcess httpd(scratch, "journal = " + journal.string() + "\n", Listen({"--stop-grace", "300"}));
  ASSERT_GT(httpd.Port(), 0);
  RawClient slow = Connect(httpd.Port());
  ASSERT_TRUE(slow.Send(GetRequest("/prg/slow?ms=3000")));
  ASSERT_TRUE(WaitFor([&] { return ReadText(journal).find("slow-start") != std::string::npos; }, 10s));
  auto start = Clock::now();
  ASSERT_TRUE(httpd.Stop());
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(slow.ReadToClose(5s), "");
  EXPECT_TRUE(slow.Closed());
  EXPECT_EQ(ReadText(journal), "load\nslow-start\nslow-end\nunload\n");
  const std::string output = httpd.OutputOnce("lwhttpd stopped\n");
  EXPECT_NE(output.find("lwhttpd waiting for an entry point still running"), std::string::npos) << output;
}

}  // namespace
