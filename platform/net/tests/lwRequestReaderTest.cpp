// The request reader on raw bytes: the framing rules that keep one request from being read as
// another, the limits on what it buffers, and pipelined requests fed in pieces of any size.
#include "lwRequestReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lw::detail::RequestReader;
using State = RequestReader::State;

// The limits are low so that short rows can cross them. A field of 1100 bytes passes the head
// limit of 1024, and chunks of 0x800 and 0x801 bytes add up to 4097, one more than the body limit.
lwServerOptions SmallLimits() {
  lwServerOptions options;
  options.headerLimit = 1024;
  options.bodyLimit = 4096;
  return options;
}

// Feeds `bytes` in pieces of `piece`, as reads of a connection bring them, until the reader is
// done or refuses. A reader still reading must take each piece whole: the connection hands it
// nothing twice.
std::size_t FeedInPieces(RequestReader& reader, std::string_view bytes, std::size_t piece) {
  std::size_t used = 0;
  // The loop ends as soon as the reader is done or refuses, so the returned count can be smaller
  // than bytes.size(). With pipelined input, it marks where the next request starts.
  while (used < bytes.size() && (reader.Current() == State::Head || reader.Current() == State::Body)) {
    std::string_view next = bytes.substr(used, piece);
    std::size_t taken = reader.Feed(next);
    // The state is looked at after Feed: a reader that has just finished may stop inside the
    // piece, because the rest belongs to the next request, and then the count is not compared.
    if (reader.Current() == State::Head || reader.Current() == State::Body) {
      EXPECT_EQ(taken, next.size());
    }
    used += taken;
  }
  return used;
}

// A row passes only if the verdict is the same for pieces of 1, 7 and 1048576 bytes, so a rule
// that works only when a whole line arrives at once shows up here. The expected status also tells
// the kinds of refusal apart: 400 for bad framing, 501 for a coding other than chunked placed
// before it, 413 for body or framing sizes, 431 for the head.
TEST(RequestReader, RefusesFramingThatOpensSmugglingAndBoundsWhatItBuffers) {
  const lwServerOptions options = SmallLimits();
  const std::string host = "Host: h\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    int status;  // 0: read whole
  } cases[] = {
      {"plain GET", "GET /a HTTP/1.1\r\n" + host + "\r\n", 0},
      {"chunked", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n", 0},
      {"chunked then identity", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, identity\r\n\r\n", 400},
      {"xchunked", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: xchunked\r\n\r\n", 400},
      {"identity", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n", 400},
      {"gzip then chunked", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"two codings fields", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n", 400},
      {"length and chunked", "POST /a HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"two lengths", "POST /a HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"coding in HTTP/1.0", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"obs-fold", "GET /a HTTP/1.1\r\n" + host + "X-A: 1\r\n 2\r\n\r\n", 400},
      {"no host", "GET /a HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET /a HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"1.0 without host", "GET /a HTTP/1.0\r\n\r\n", 0},
      {"relative target", "GET xhello.txt HTTP/1.1\r\n" + host + "\r\n", 400},
      {"authority target", "GET h:80 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"absolute target", "GET http://h/a?q HTTP/1.1\r\n" + host + "\r\n", 0},
      {"absolute target without host", "GET http:///a HTTP/1.1\r\n" + host + "\r\n", 400},
      {"bare LF in the head", "GET /a HTTP/1.1\n" + host + "\r\n", 400},
      {"bare LF after a chunk size", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", 400},
      {"bare LF after chunk data", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n", 400},
      {"bare LF in the trailer", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\nT: 1\n\r\n", 400},
      {"chunk size not hex", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunk size overflow", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + std::string(40, 'f') + "\r\n", 413},
      {"chunks over the body limit", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(0x800, 'a') + "\r\n801\r\n", 413},
      {"length over the body limit", "POST /a HTTP/1.1\r\n" + host + "Content-Length: 4097\r\n\r\n", 413},
      {"length of megabytes", "POST /a HTTP/1.1\r\n" + host + "Content-Length: 2000000\r\n\r\n", 413},
      {"chunk extension over the framing limit", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(RequestReader::kFramingLimit, 'e'), 413},
      {"trailer over the framing limit", "POST /a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + std::string(2000, 'T') + ": 1\r\n" + [] {
         // Built from kFramingLimit so that the row follows the constant. Each field adds 107
         // bytes, and no empty line ends the trailer, so the size alone has to bring the 413.
         std::string fields;
         while (fields.size() <= RequestReader::kFramingLimit) fields += "X-T: " + std::string(100, 'v') + "\r\n";
         return fields;
       }(), 413},
      {"head over the limit", "GET /a HTTP/1.1\r\n" + host + "X: " + std::string(1100, 'a') + "\r\n\r\n", 431},
      {"head over the limit, never ended", "GET /a HTTP/1.1\r\n" + host + "X: " + std::string(5000, 'a'), 431},
      {"not HTTP", "BROKEN\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(1) << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      // A new reader for each piece size, since a refusal or a finished request would otherwise
      // carry over into the next run.
      RequestReader reader(options);
      FeedInPieces(reader, c.bytes, piece);
      if (c.status == 0) {
        EXPECT_EQ(reader.Current(), State::Done) << reader.RefusalReason();
      } else {
        // This has to hold before the refusal status means anything; a failure here ends the whole
        // test, including the rows that follow.
        ASSERT_EQ(reader.Current(), State::Refused);
        EXPECT_EQ(reader.RefusalStatus(), c.status) << reader.RefusalReason();
      }
    }
  }
}

// Three requests share one stream and one reader, which is reset between them. The test checks
// that each ends at the exact byte where the next begins, whatever the piece size.
TEST(RequestReader, ReadsPipelinedRequestsByteExactAfterEmptyLines) {
  const lwServerOptions options = SmallLimits();
  const std::string stream =
      [] {
        std::string lines;
        // The empty lines take 1000 bytes and the first head 59 more, together above the head
        // limit of 1024. The request is accepted only if the two are not added up.
        for (int i = 0; i < 500; ++i) lines += "\r\n";  // many, within the head limit
        return lines;
      }() + "POST /one HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nab\r\n\r\n2;ext\r\ncd\r\n0\r\nTrailer: dropped\r\n\r\n"
      "GET http://h:8080?q=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
      "POST /three HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello";
  for (std::size_t piece : {std::size_t(1), std::size_t(3), stream.size()}) {
    SCOPED_TRACE(piece);
    RequestReader reader(options);
    std::string_view rest = stream;
    std::vector<lwServerRequest> requests;
    std::vector<bool> keepAlive;
    bool expected100 = false;
    while (!rest.empty()) {
      // Feeding stops at the end of one request, so `used` is that request's length on the wire,
      // and removing it puts the next request at the front of `rest`.
      std::size_t used = FeedInPieces(reader, rest, piece);
      ASSERT_EQ(reader.Current(), State::Done) << reader.RefusalReason();
      rest.remove_prefix(used);
      // Whether to keep the connection and whether a 100 is expected belong to the request just
      // read, so both are asked before Reset readies the reader for the next one.
      keepAlive.push_back(reader.KeepAlive());
      // Overwritten in each round, so after the loop it holds the answer for the last request, the
      // one sent with Expect: 100-continue.
      expected100 = reader.ExpectsContinue();
      requests.push_back(reader.TakeRequest("192.0.2.1"));
      reader.Reset();
    }
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Target, "/one");
    // The first chunk is 4 bytes long and holds "ab" and a CRLF. The size decides where the data
    // ends, so that CRLF is content and only the one after it is framing.
    EXPECT_EQ(requests[0].Body, "ab\r\ncd");
    EXPECT_EQ(requests[0].Header("Trailer"), std::nullopt);
    EXPECT_EQ(requests[1].Target, "/?q=1");
    EXPECT_EQ(requests[1].Body, "");
    EXPECT_EQ(requests[2].Body, "hello");
    EXPECT_EQ(requests[2].RemoteAddress, "192.0.2.1");
    EXPECT_EQ(keepAlive, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(expected100);
  }
}

}  // namespace
