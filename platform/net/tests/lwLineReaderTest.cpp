// The line reader over canned pieces (every split of the input, over-long lines, the end of
// the stream) and over a real connection whose peer drips bytes (the whole-line deadline).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/write.hpp>

#include "lwConnection.h"
#include "lwLineReader.h"
#include "lwListener.h"

using namespace lw::detail;
using namespace std::chrono_literals;

namespace {

// Hands out the pieces one read at a time, then the end of the stream.
class PieceSource : public lwByteSource {
 public:
  explicit PieceSource(std::vector<std::string> pieces) : pieces_(pieces.begin(), pieces.end()) {}

  size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    if (pieces_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    std::string& piece = pieces_.front();
    const size_t n = std::min(piece.size(), buffer.size());
    std::memcpy(buffer.data(), piece.data(), n);
    piece.erase(0, n);
    if (piece.empty()) pieces_.pop_front();
    ec = {};
    return n;
  }

 private:
  std::deque<std::string> pieces_;
};

struct LineOutcome {
  std::vector<std::string> lines;
  lwNetError end = lwNetError::None;  // the failure that ended reading
};

LineOutcome ReadAll(std::vector<std::string> pieces, size_t limit) {
  PieceSource source(std::move(pieces));
  lwLineReader reader(source, limit);
  LineOutcome outcome;
  for (;;) {
    std::string line;
    const auto failure = reader.ReadLine(line, lwDeadline::After(5s));
    if (failure) {
      outcome.end = failure.error;
      return outcome;
    }
    outcome.lines.push_back(line);
  }
}

struct LineCase {
  const char* name;
  std::string wire;
  size_t limit;
  LineOutcome expected;
};

TEST(lwLineReader, ResultDoesNotDependOnWhereTheBytesBreak) {
  const LineCase cases[] = {
      {"crlf lines", "220 ready\r\n331 password\r\n", 64,
       {{"220 ready", "331 password"}, lwNetError::ClosedEarly}},
      {"bare lf taken too", "150 ok\n226 done\r\n", 64,
       {{"150 ok", "226 done"}, lwNetError::ClosedEarly}},
      {"empty line and inner CR kept", "\r\na\rb\r\n", 64,
       {{"", "a\rb"}, lwNetError::ClosedEarly}},
      {"last line without its end is not handed out", "250 ok\r\n250 cut", 64,
       {{"250 ok"}, lwNetError::ClosedEarly}},
      {"line exactly at the limit", "12345678\r\n", 8, {{"12345678"}, lwNetError::ClosedEarly}},
      {"line over the limit", "ok\r\n123456789\r\nnext\r\n", 8, {{"ok"}, lwNetError::LineTooLong}},
      {"endless line", "ok\r\n" + std::string(100, 'x'), 8, {{"ok"}, lwNetError::LineTooLong}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = [&](const LineOutcome& got) {
      EXPECT_EQ(got.lines, c.expected.lines);
      EXPECT_EQ(got.end, c.expected.end);
    };
    check(ReadAll({c.wire}, c.limit));
    for (size_t split = 1; split < c.wire.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      check(ReadAll({c.wire.substr(0, split), c.wire.substr(split)}, c.limit));
    }
    std::vector<std::string> bytes;
    for (char ch : c.wire) bytes.emplace_back(1, ch);
    SCOPED_TRACE("one byte per read");
    check(ReadAll(bytes, c.limit));
  }
}

TEST(lwLineReader, KeepsBytesAfterTheLineForTheNextRead) {
  PieceSource source({"220 a\r\n22", "0 b\r\nrest"});
  lwLineReader reader(source);
  std::string line;
  ASSERT_FALSE(reader.ReadLine(line, lwDeadline::After(5s)));
  EXPECT_EQ(line, "220 a");
  EXPECT_EQ(reader.Buffered(), 2u);
  ASSERT_FALSE(reader.ReadLine(line, lwDeadline::After(5s)));
  EXPECT_EQ(line, "220 b");
  EXPECT_EQ(reader.Buffered(), 4u);
}

// A peer that sends one byte every 20 ms and never a line end: each read gets something well
// within the read time-out, so only the whole-line deadline can end the wait.
TEST(lwLineReader, WholeLineMustArriveByTheDeadline) {
  asio::io_context context;
  lwListener listener(context);
  ASSERT_FALSE(listener.Open(asio::ip::make_address("127.0.0.1")));
  const auto local = listener.Local();

  std::atomic<bool> stop = false;
  std::thread dripper([&] {
    asio::io_context peerContext;
    tcp::socket peer(peerContext);
    error_code ec;
    peer.connect(local, ec);
    while (!ec && !stop) {
      asio::write(peer, asio::buffer("x", 1), ec);
      std::this_thread::sleep_for(20ms);
    }
  });

  lwConnection connection(context);
  ASSERT_FALSE(listener.AcceptOne(connection, lwDeadline::After(5s)));
  connection.SetReadTimeout(5s);
  lwLineReader reader(connection);
  std::string line;
  const auto failure = reader.ReadLine(line, lwDeadline::After(300ms));
  stop = true;
  connection.Close();
  dripper.join();

  EXPECT_EQ(failure.error, lwNetError::ReadTimeout);
  EXPECT_EQ(lwComposeMessage(failure.error, failure.detail),
            "read timed out: no whole line within 300 ms");
}

}  // namespace
