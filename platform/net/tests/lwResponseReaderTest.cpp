// The response reader fed from canned pieces: framing, interim responses, field accessors, and
// results that must not depend on where the bytes broke.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lwResponseReader.h"
#include "lwStringBody.h"

using namespace lw::detail;

namespace {

// Hands out the pieces one read at a time, then the end of the stream (or a given error).
class PieceSource : public lwByteSource {
 public:
  // `end` is what reads report once the pieces are used up. It defaults to the end of the stream;
  // passing a timeout instead imitates a server that stalls.
  explicit PieceSource(std::vector<std::string> pieces, error_code end = asio::error::eof)
      : pieces_(pieces.begin(), pieces.end()), end_(end) {}

  // Delivers bytes from one piece per call and never joins two, so the breaks chosen by a test
  // reach the reader unchanged. A piece larger than the buffer is spread over several reads.
  // Pieces should not be empty, since an empty one gives a read of 0 bytes without an error.
  size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    if (pieces_.empty()) {
      ec = end_;
      return 0;
    }
    std::string& piece = pieces_.front();
    const size_t n = std::min(piece.size(), buffer.size());
    std::memcpy(buffer.data(), piece.data(), n);
    piece.erase(0, n);
    // A used-up piece is removed at once, so that the next call sees either fresh bytes or an
    // empty queue, which means the end.
    if (piece.empty()) pieces_.pop_front();
    // Clears whatever an earlier call left in the caller's variable; otherwise a good read could
    // look like a failed one.
    ec = {};
    return n;
  }

 private:
  std::deque<std::string> pieces_;
  error_code end_;
};

// The parts of a read that the rows compare, both as the expected and as the actual result. Rows
// leave bytes at 0 because the expected count is taken from the length of the wire text.
struct Outcome {
  lwNetError error = lwNetError::None;
  bool keepAlive = false;
  int status = 0;
  std::string startLine;
  std::string content;
  int64_t bytes = 0;
};

// Does a single read with its own source, buffer and response, so no leftover bytes or fields pass
// from one call to the next.
Outcome ReadFrom(std::vector<std::string> pieces, lwReadLimits limits = {}) {
  PieceSource source(std::move(pieces));
  beast::flat_buffer buffer;
  lwHTTPResponse response;
  const auto result = lwResponseReader::Read(source, buffer, limits, response);
  return Outcome{result.failure.error, result.keepAlive, response.StatusCode,
                 response.StartLine,   response.Content, response.BytesReceived};
}

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

struct WireCase {
  const char* name;
  std::string wire;
  Outcome expected;
};

// The rows are built once, on the first call, and handed out by reference, since some hold about
// 70000 bytes. Pairs of rows fix the limits from both sides: 16 interim responses pass and 17 do
// not, and a chunk extension of 60000 bytes passes while 70000 fail. In the trailer row without an
// end, 5000 small fields of 14 bytes make 70000 together, so the sum is limited too.
const std::vector<WireCase>& WireCases() {
  static const std::vector<WireCase> cases = {
      {"content-length",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
       {lwNetError::None, true, 200, "HTTP/1.1 200 OK", "hello", 0}},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n"
       "0\r\nTrailer: x\r\n\r\n",
       {lwNetError::None, true, 200, "HTTP/1.1 200 OK", "hello world", 0}},
      {"close-delimited",
       "HTTP/1.0 200 Fine\r\nServer: x\r\n\r\nuntil the close",
       {lwNetError::None, false, 200, "HTTP/1.0 200 Fine", "until the close", 0}},
      {"interim responses skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       {lwNetError::None, true, 201, "HTTP/1.1 201 Created", "ok", 0}},
      {"304 has no body",
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n",
       {lwNetError::None, true, 304, "HTTP/1.1 304 Not Modified", "", 0}},
      {"204 has no body",
       "HTTP/1.1 204 No Content\r\n\r\n",
       {lwNetError::None, true, 204, "HTTP/1.1 204 No Content", "", 0}},
      {"connection close",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx",
       {lwNetError::None, false, 200, "HTTP/1.1 200 OK", "x", 0}},
      {"empty reason",
       "HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n",
       {lwNetError::None, true, 404, "HTTP/1.1 404 ", "", 0}},
      {"cut in the body",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
       {lwNetError::ClosedEarly, false, 0, "", "", 0}},
      {"cut in a chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       {lwNetError::ClosedEarly, false, 0, "", "", 0}},
      {"cut in the head",
       "HTTP/1.1 200 OK\r\nContent-Le",
       {lwNetError::ClosedEarly, false, 0, "", "", 0}},
      {"bad status",
       "HTTP/1.1 2x0 OK\r\n\r\n",
       {lwNetError::MalformedResponse, false, 0, "", "", 0}},
      {"bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       {lwNetError::MalformedResponse, false, 0, "", "", 0}},
      {"length given as a list of one value",
       "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok",
       {lwNetError::None, true, 200, "HTTP/1.1 200 OK", "ok", 0}},
      {"status code under 100", "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n",
       {lwNetError::MalformedResponse, false, 0, "", "", 0}},
      {"status code over 599", "HTTP/1.1 600 High\r\nContent-Length: 0\r\n\r\n",
       {lwNetError::MalformedResponse, false, 0, "", "", 0}},
      {"interim responses up to the cap", Repeated("HTTP/1.1 100 Continue\r\n\r\n", 16) +
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
       {lwNetError::None, true, 200, "HTTP/1.1 200 OK", "x", 0}},
      {"interim responses over the cap", Repeated("HTTP/1.1 100 Continue\r\n\r\n", 17) +
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
       {lwNetError::MalformedResponse, false, 0, "", "", 0}},
      {"chunk extension over the framing limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=" + std::string(70000, 'e') +
       "\r\nhello\r\n0\r\n\r\n",
       {lwNetError::FramingTooLarge, false, 0, "", "", 0}},
      {"chunk extension without end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=" + std::string(70000, 'e'),
       {lwNetError::FramingTooLarge, false, 0, "", "", 0}},
      {"last chunk extension without end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0;x=" +
       std::string(70000, 'e'),
       {lwNetError::FramingTooLarge, false, 0, "", "", 0}},
      {"trailer section without end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
       Repeated("X-Trailer: t\r\n", 5000),
       {lwNetError::FramingTooLarge, false, 0, "", "", 0}},
      {"trailer value over the field limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: " +
       std::string(70000, 't') + "\r\n\r\n",
       {lwNetError::FramingTooLarge, false, 0, "", "", 0}},
      {"long chunk extension within the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=" + std::string(60000, 'e') +
       "\r\nhello\r\n0\r\n\r\n",
       {lwNetError::None, true, 200, "HTTP/1.1 200 OK", "hello", 0}},
  };
  return cases;
}

void ExpectOutcome(const Outcome& got, const WireCase& c) {
  EXPECT_EQ(got.error, c.expected.error);
  // After a failure only the kind of error is compared; what the other fields hold then is left
  // open.
  if (c.expected.error != lwNetError::None) return;
  EXPECT_EQ(got.keepAlive, c.expected.keepAlive);
  EXPECT_EQ(got.status, c.expected.status);
  EXPECT_EQ(got.startLine, c.expected.startLine);
  EXPECT_EQ(got.content, c.expected.content);
  // The count covers everything on the wire: the head, chunk sizes, trailers and skipped interim
  // responses, not just the content.
  EXPECT_EQ(got.bytes, static_cast<int64_t>(c.wire.size()));
}

// Runs each row whole, cut in two at many points, and in small pieces, and expects the same
// outcome. State that is lost or counted twice between two reads shows up as a difference.
TEST(lwResponseReader, ResultDoesNotDependOnWhereTheBytesBreak) {
  for (const auto& c : WireCases()) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(ReadFrom({c.wire}), c);
    // Every split and one byte per read for the short cases; the long ones at a hundred
    // points, in pieces of 256 bytes.
    const bool isLong = c.wire.size() > 4096;
    // Only rows above 4096 bytes are divided, so the step is at least 40 and cannot be 0. A row of
    // 70100 bytes gets a step of 701 and about a hundred cuts.
    const size_t step = isLong ? c.wire.size() / 100 : 1;
    // Starting at 1 and stopping before the full size keeps both halves non-empty, as PieceSource
    // needs.
    for (size_t split = 1; split < c.wire.size(); split += step) {
      SCOPED_TRACE("split at " + std::to_string(split));
      ExpectOutcome(ReadFrom({c.wire.substr(0, split), c.wire.substr(split)}), c);
    }
    const size_t pieceSize = isLong ? 256 : 1;
    std::vector<std::string> pieces;
    for (size_t at = 0; at < c.wire.size(); at += pieceSize)
      pieces.push_back(c.wire.substr(at, pieceSize));
    SCOPED_TRACE("small pieces");
    ExpectOutcome(ReadFrom(pieces), c);
  }
}

// Both responses come in one piece, so the first read may take in bytes of the second. They stay
// in the buffer, which is why both calls must be given the same one.
TEST(lwResponseReader, LeavesTheNextResponseInTheBuffer) {
  PieceSource source(
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"});
  beast::flat_buffer buffer;
  lwHTTPResponse first, second;
  ASSERT_FALSE(lwResponseReader::Read(source, buffer, {}, first).failure);
  ASSERT_FALSE(lwResponseReader::Read(source, buffer, {}, second).failure);
  EXPECT_EQ(first.Content, "one");
  EXPECT_EQ(second.Content, "two");
  // Both responses are 41 bytes long, so equal counts show that the first did not include bytes
  // belonging to the second.
  EXPECT_EQ(second.BytesReceived, first.BytesReceived);
}

// The head is tested with the default limits: a field of 70 KiB is refused and one of 60 KiB
// passes. The body is tested with a limit of 4 bytes, with an announced length and with chunks.
TEST(lwResponseReader, EnforcesHeaderAndBodyLimits) {
  const std::string bigHead =
      "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
  EXPECT_EQ(ReadFrom({bigHead}).error, lwNetError::HeaderTooLarge);
  // A header block just under the limit is fine.
  const std::string fineHead =
      "HTTP/1.1 200 OK\r\nX-Big: " + std::string(60 * 1024, 'a') + "\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(ReadFrom({fineHead}).error, lwNetError::None);

  lwReadLimits small;
  // The limit is inclusive: a body of 4 bytes passes and an announced 5 fails. In the chunked
  // response each chunk of 3 fits alone, but the total of 6 does not.
  small.bodyLimit = 4;
  EXPECT_EQ(ReadFrom({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, small).error,
            lwNetError::BodyTooLarge);
  EXPECT_EQ(ReadFrom({"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                      "chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n"},
                     small)
                .error,
            lwNetError::BodyTooLarge);
  EXPECT_EQ(ReadFrom({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfour"}, small).error,
            lwNetError::None);
}

// Both reads fail, but nothingReceived tells whether any byte of an answer had come. That lets a
// caller treat a request without any reply differently from a response that broke off.
TEST(lwResponseReader, TellsAnUnansweredRequestFromACutResponse) {
  beast::flat_buffer buffer;
  lwHTTPResponse response;
  PieceSource silent({});
  auto result = lwResponseReader::Read(silent, buffer, {}, response);
  EXPECT_EQ(result.failure.error, lwNetError::ClosedEarly);
  EXPECT_TRUE(result.nothingReceived);

  // Here part of a head arrives before the stall, so nothingReceived is false, and the timeout is
  // reported as ReadTimeout and not as ClosedEarly.
  PieceSource stalled({"HTTP/1.1 200 OK\r\n"}, beast::error::timeout);
  result = lwResponseReader::Read(stalled, buffer, {}, response);
  EXPECT_EQ(result.failure.error, lwNetError::ReadTimeout);
  EXPECT_FALSE(result.nothingReceived);
}

TEST(lwHTTPResponse, FieldAccessorsReadTheHeadAsDelivered) {
  PieceSource source(
      {"HTTP/1.1 200 OK\r\n"
       "content-type: text/html; charset=utf-8\r\n"
       "Set-Cookie: session=abc123; Path=/\r\n"
       "Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n"
       "Vary: Accept\r\n"
       "set-cookie: theme=dark; Path=/; HttpOnly\r\n"
       "Set-Cookie: session=later\r\n"
       "Vary: Cookie\r\n"
       "Content-Length: 0\r\n\r\n"});
  beast::flat_buffer buffer;
  lwHTTPResponse response;
  ASSERT_FALSE(lwResponseReader::Read(source, buffer, {}, response).failure);
  EXPECT_EQ(response.ContentType(), "text/html; charset=utf-8");
  EXPECT_EQ(response.ContentLength(), 0);
  EXPECT_EQ(response.LastModified(), "Wed, 21 Oct 2015 07:28:00 GMT");
  // Without a name, the pairs are joined in the order received: attributes such as Path and
  // HttpOnly are dropped, and a repeated cookie stays in the list.
  EXPECT_EQ(response.GetCookie(), "session=abc123; theme=dark; session=later");
  // Asked by name, the last value set wins, so "later" replaces "abc123".
  EXPECT_EQ(response.GetCookie("session"), "later");
  EXPECT_EQ(response.GetCookie("theme"), "dark");
  EXPECT_EQ(response.GetCookie("Path"), std::nullopt);
  // Repeated fields are joined with a comma, and the name is matched without regard to case.
  EXPECT_EQ(response.Header("VARY"), "Accept, Cookie");
  EXPECT_EQ(response.Header("X-None"), std::nullopt);
  // The list keeps the spelling and order of the wire: the name stays in lower case as it was
  // sent.
  EXPECT_EQ(response.HeaderFields().front().first, "content-type");

  PieceSource bare({"HTTP/1.0 200 OK\r\n\r\nbody"});
  // The response object is used again on purpose: values from the first read must not show through
  // where the second head lacks the field.
  ASSERT_FALSE(lwResponseReader::Read(bare, buffer, {}, response).failure);
  // An absent content type reads as an empty string, while the other accessors here return
  // nullopt.
  EXPECT_EQ(response.ContentType(), "");
  EXPECT_EQ(response.ContentLength(), std::nullopt);
  EXPECT_EQ(response.LastModified(), std::nullopt);
  EXPECT_EQ(response.GetCookie(), std::nullopt);
}

// The trailers repeat Content-Type and Set-Cookie with other values and add a Last-Modified. The
// accessors must answer from the head alone, or bytes sent after the body could change how it is
// interpreted.
TEST(lwHTTPResponse, TrailersNeverChangeWhatTheHeadSaid) {
  PieceSource source(
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n"
       "Set-Cookie: session=real\r\n\r\n"
       "2\r\nok\r\n0\r\n"
       "Content-Type: text/html\r\nLast-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
       "Set-Cookie: session=forged\r\n\r\n"});
  beast::flat_buffer buffer;
  lwHTTPResponse response;
  ASSERT_FALSE(lwResponseReader::Read(source, buffer, {}, response).failure);
  EXPECT_EQ(response.Content, "ok");
  EXPECT_EQ(response.ContentType(), "text/plain");
  EXPECT_EQ(response.LastModified(), std::nullopt);
  EXPECT_EQ(response.GetCookie(), "session=real");
  // The three fields of the head; a trailer merged into the list would raise the count.
  EXPECT_EQ(response.HeaderFields().size(), 3u);
}

// A list counts as a length only if its values are all the same: "2,2 , 2" reads as 2 with the
// blanks ignored, while "2, 3", "-1", an empty value and "2," give none.
TEST(lwHTTPResponse, ContentLengthReadsAListOfOneLength) {
  const struct {
    const char* field;
    std::optional<int64_t> length;
  } cases[] = {
      {"2", 2}, {"2, 2", 2}, {"2,2 , 2", 2}, {"2, 3", std::nullopt}, {"-1", std::nullopt},
      {"", std::nullopt}, {"2,", std::nullopt}, {"x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The body sent has as many bytes as the row expects, so a row with length 2 carries "bb" and
    // a row without a length carries nothing before the stream ends.
    PieceSource source({std::string("HTTP/1.0 200 OK\r\nContent-Length: ") + c.field +
                        "\r\n\r\n" + std::string(c.length.value_or(0), 'b')});
    beast::flat_buffer buffer;
    lwHTTPResponse response;
    // A field the parser refuses fails the read (that is fine); one it takes frames the body
    // as ContentLength() says.
    const auto result = lwResponseReader::Read(source, buffer, {}, response);
    // Only rows with a valid length have to be read successfully; for the others a refusal is as
    // good as a missing length.
    if (c.length) {
      ASSERT_FALSE(result.failure);
    }
    if (result.failure) continue;
    EXPECT_EQ(response.ContentLength(), c.length);
    EXPECT_EQ(response.Content.size(), static_cast<size_t>(c.length.value_or(0)));
  }
}

// An announced length costs the sender nothing, so memory for it is not set aside until a good
// part of the body has really come.
TEST(lwStringBody, ReservesWhatArrivesNotWhatIsAnnounced) {
  boost::beast::http::response_header<> head;
  std::string body;
  lwStringBody::reader reader(head, body);
  error_code ec;
  reader.init(uint64_t{1} << 30, ec);  // a 1 GiB Content-Length
  ASSERT_FALSE(ec);
  const std::string piece(4096, 'b');
  reader.put(asio::buffer(piece), ec);
  // After 4096 bytes the capacity must still be within the first reserve, although 1 GiB was
  // announced.
  EXPECT_LE(body.capacity(), kBodyFirstReserve);
  // Once the first MiB has arrived, the announced length is taken in one step.
  while (body.size() <= kBodyFirstReserve) reader.put(asio::buffer(piece), ec);
  // The body holds little more than kBodyFirstReserve here, so a capacity of 1 GiB can only come
  // from reserving the announced length. Taking it in one step avoids copying the content again
  // each time the string grows.
  EXPECT_GE(body.capacity(), size_t{1} << 30);
}

}  // namespace
