// Content decoding on bodies made by the reference encoders: each coding and their stacks
// decode to the original; corrupt, cut and unknown codings fail with a clear reason; a bomb
// stops at the limit without taking more memory than the limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include "lwCompressed.h"
#include "lwContentDecoder.h"

using namespace lw::detail;

namespace {

const std::string kText = lwtest::CompressibleText(300 * 1000);

struct Good {
  const char* codings;
  std::string body;
};

TEST(lwContentDecoder, EachCodingAndStackDecodesToTheOriginal) {
  const std::string gzip = lwtest::Gzip(kText);
  const Good cases[] = {
      {"gzip", gzip},
      {"x-gzip", gzip},
      {"GZip", gzip},
      {"deflate", lwtest::Deflate(kText)},
      {"deflate", lwtest::Deflate(kText, true)},  // bare, as some servers send it
      {"br", lwtest::Brotli(kText)},
      {"identity", kText},
      {"", kText},
      // Applied in the order listed: gzip first, then br.
      {"gzip, br", lwtest::Brotli(gzip)},
      {"deflate,identity, gzip", lwtest::Gzip(lwtest::Deflate(kText))},
      // Two gzip members one after the other are one body.
      {"gzip", lwtest::Gzip(kText.substr(0, 1000)) + lwtest::Gzip(kText.substr(1000))},
  };
  for (const auto& c : cases) {
    std::string decoded;
    const auto failure = lwContentDecoder::Decode(c.codings, c.body, kText.size(), decoded);
    EXPECT_FALSE(failure) << c.codings << ": " << failure.detail;
    EXPECT_TRUE(decoded == kText) << c.codings << ": " << decoded.size() << " bytes";
  }
  // An empty body stays empty whatever it claims.
  std::string decoded = "left over";
  EXPECT_FALSE(lwContentDecoder::Decode("gzip", "", 10, decoded));
  EXPECT_EQ(decoded, "");
}

struct Bad {
  const char* codings;
  std::string body;
  lwNetError error;
  const char* detail;
  uint64_t limit = kText.size();
};

TEST(lwContentDecoder, BadBodiesFailWithTheirReason) {
  const std::string gzip = lwtest::Gzip(kText);
  const std::string br = lwtest::Brotli(kText);
  const Bad cases[] = {
      {"xz", gzip, lwNetError::MalformedResponse, "content coding \"xz\" is not one of gzip"},
      {"gzip", gzip.substr(0, gzip.size() / 2), lwNetError::MalformedResponse,
       "gzip body cannot be decoded: the stream ends early"},
      {"gzip", gzip.substr(0, gzip.size() - 3), lwNetError::MalformedResponse, "ends early"},
      {"br", br.substr(0, br.size() - 1), lwNetError::MalformedResponse,
       "br body cannot be decoded: the stream ends early"},
      {"gzip", "this is not gzip at all", lwNetError::MalformedResponse, "gzip body cannot be decoded"},
      {"br", "\xff\xff\xff\xff not brotli", lwNetError::MalformedResponse, "br body cannot be decoded"},
      {"deflate", "\x01\x02\x03", lwNetError::MalformedResponse, "deflate body cannot be decoded"},
      {"gzip", gzip + "trailing", lwNetError::MalformedResponse, "bytes after the end"},
      {"br", br + "x", lwNetError::MalformedResponse, "bytes after the end"},
      // Stacked the wrong way round: the outer coding is br, not gzip.
      {"br, gzip", lwtest::Brotli(gzip), lwNetError::MalformedResponse, "gzip body cannot be decoded"},
      {"gzip, gzip, gzip, gzip, gzip", gzip, lwNetError::MalformedResponse,
       "more than 4 content codings"},
      // The limit holds for each stage and for the result.
      {"gzip", gzip, lwNetError::BodyTooLarge, "decoded body is over the limit of 299999 bytes",
       kText.size() - 1},
      {"br", br, lwNetError::BodyTooLarge, "over the limit", kText.size() - 1},
      {"identity", kText, lwNetError::BodyTooLarge, "over the limit", kText.size() - 1},
      {"gzip, br", lwtest::Brotli(gzip), lwNetError::BodyTooLarge, "over the limit", gzip.size() - 1},
  };
  for (const auto& c : cases) {
    std::string decoded;
    const auto failure = lwContentDecoder::Decode(c.codings, c.body, c.limit, decoded);
    EXPECT_EQ(failure.error, c.error) << c.codings << ": " << failure.detail;
    EXPECT_NE(failure.detail.find(c.detail), std::string::npos) << c.codings << ": " << failure.detail;
  }
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 10 MB of gzip that would inflate to 10 GiB: decoding ends at a 64 MiB limit, and the
// process's peak memory grows by a few times that (sanitizers' shadow memory counts too), not
// by gigabytes.
TEST(lwContentDecoder, BombStopsAtTheLimitWithBoundedMemory) {
  const std::string bomb = lwtest::GzipBomb(10 * 1024);
  const long before = PeakKiB();
  std::string decoded;
  const auto failure = lwContentDecoder::Decode("gzip", bomb, 64 << 20, decoded);
  EXPECT_EQ(failure.error, lwNetError::BodyTooLarge) << failure.detail;
  EXPECT_TRUE(decoded.empty());
  EXPECT_LT(PeakKiB() - before, 512 * 1024) << "KiB more at the peak";
}

// The output buffer grows with what the decoder gives and never past the limit and the one byte
// that shows the limit was passed: a body that decodes to exactly the limit fits, in a buffer
// no bigger than that.
TEST(lwContentDecoder, TheBufferNeverGrowsPastTheLimit) {
  const std::string text = lwtest::CompressibleText((3 << 20) + 123);
  for (const std::string codings : {"br", "deflate", "gzip"}) {
    SCOPED_TRACE(codings);
    const std::string body = codings == "br"        ? lwtest::Brotli(text)
                             : codings == "deflate" ? lwtest::Deflate(text)
                                                    : lwtest::Gzip(text);
    std::string decoded;
    const auto failure = lwContentDecoder::Decode(codings, body, text.size(), decoded);
    ASSERT_FALSE(failure) << failure.detail;
    EXPECT_TRUE(decoded == text);
    EXPECT_LE(decoded.capacity(), text.size() + 1);
  }
}

// A decode that would take long ends by its deadline, with a time-out.
TEST(lwContentDecoder, ADecodeEndsByItsDeadline) {
  const std::string bomb = lwtest::GzipBomb(1024);  // 1 GiB of zeros
  std::string decoded;
  const auto started = std::chrono::steady_clock::now();
  const auto failure = lwContentDecoder::Decode("gzip", bomb, uint64_t{2} << 30, decoded,
                                                started + std::chrono::milliseconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(failure.error, lwNetError::ReadTimeout) << failure.detail;
  EXPECT_TRUE(decoded.empty());
}

}  // namespace
