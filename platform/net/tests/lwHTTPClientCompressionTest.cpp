// Compressed bodies through lwHTTPClient: nginx's gzip on the fly and precompressed gzip and br
// files, a gzip bomb, and canned bodies that lie about or break their coding.
#include <gtest/gtest.h>

#include "lwClientTestSupport.h"
#include "lwCompressed.h"
#include "lwHTTPClient.h"

using namespace lwclienttest;
using lwtest::NginxServer;
using lwtest::RawResponder;

namespace {

// nginx is started once for the tests that use this fixture; the test of broken bodies at the end
// needs no real server and stands outside it.
class lwHTTPClientCompression : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nginx_ = NginxServer::Start(); }
  static void TearDownTestSuite() { nginx_.reset(); }
  void SetUp() override { ASSERT_NE(nginx_, nullptr) << "nginx did not start"; }
  static inline std::unique_ptr<NginxServer> nginx_;
};

TEST_F(lwHTTPClientCompression, DecodesWhatNginxCompressesAndKeepsTheEncodedLength) {
  const std::string text = NginxServer::CompressibleText();
  struct Case {
    const char* path;
    const char* coding;
  };
  for (const bool tls : {false, true}) {
    lwHTTPClient client;
    client.SetSSLContext(TrustingSandbox());
    client.SetAcceptEncoding(true);
    // All three paths hold the same text, so one expected string serves for each coding and for
    // both http and https.
    for (const Case& c : {Case{"/text/page.txt", "gzip"}, Case{"/gz/page.txt", "gzip"},
                          Case{"/br/page.txt", "br"}}) {
      SCOPED_TRACE(std::string(tls ? "https " : "http ") + c.path);
      const auto response = client.Execute(tls ? nginx_->HttpsUrl(c.path) : nginx_->HttpUrl(c.path));
      ASSERT_NE(response, nullptr) << client.ErrorMessage();
      EXPECT_EQ(response->StatusCode, 200);
      EXPECT_EQ(response->Header("Content-Encoding"), c.coding);
      // EXPECT_TRUE on the comparison keeps a failure from printing both whole texts; the size is
      // given instead.
      EXPECT_TRUE(response->Content == text) << response->Content.size() << " bytes";
      EXPECT_GT(response->EncodedLength, 0);
      // The encoded length must stay under a quarter of the text, which a length taken after
      // decoding could not do.
      EXPECT_LT(response->EncodedLength, static_cast<int64_t>(text.size()) / 4);
    }
  }
}

TEST_F(lwHTTPClientCompression, OffByDefaultTheBodyComesAsSent) {
  lwHTTPClient client;
  const auto plain = client.Execute(nginx_->HttpUrl("/text/page.txt"));
  ASSERT_NE(plain, nullptr) << client.ErrorMessage();
  EXPECT_EQ(plain->Header("Content-Encoding"), std::nullopt);  // nothing was asked for
  EXPECT_EQ(plain->EncodedLength, static_cast<int64_t>(plain->Content.size()));
  // A coded body the client did not ask to decode stays coded.
  const auto coded = client.Execute(nginx_->HttpUrl("/br/page.txt"));
  ASSERT_NE(coded, nullptr) << client.ErrorMessage();
  // Compares with a fresh compression of the same text, so it holds only while the helper yields
  // the very bytes that nginx serves.
  EXPECT_EQ(coded->Content, lwtest::Brotli(NginxServer::CompressibleText()));
}

TEST_F(lwHTTPClientCompression, BombEndsAtTheBodyLimit) {
  lwHTTPClient client;
  client.SetAcceptEncoding(true);
  // 64 << 20 is 67108864, the number expected in the message below; change them together.
  client.SetBodyLimit(64 << 20);
  EXPECT_EQ(client.Execute(nginx_->HttpUrl("/bomb/zeros.txt")), nullptr);
  // The limit counts the decoded bytes, however small the compressed body is on the wire.
  EXPECT_EQ(client.ErrorCode(), Code(lwNetError::BodyTooLarge));
  EXPECT_NE(client.ErrorMessage().find("decoded body is over the limit of 67108864 bytes"),
            std::string::npos) << client.ErrorMessage();
  // The connection is still good for the next request.
  const auto next = client.Execute(nginx_->HttpUrl("/index.html"));
  ASSERT_NE(next, nullptr) << client.ErrorMessage();
  EXPECT_EQ(next->StatusCode, 200);
}

TEST(lwHTTPClientCompressionPeer, HostileBodiesFailCleanly) {
  const std::string text = lwtest::CompressibleText(5000);
  const std::string gzip = lwtest::Gzip(text);
  struct Case {
    const char* name;
    std::string fields;
    std::string body;
    lwNetError error;  // None: decodes to the text
    const char* detail;
  };
  // Codings are listed in the order they were applied and undone from the last to the first.
  // "stacked" names gzip, then br, so br comes off first and the text appears. "stacked the wrong
  // way" names br, then gzip for the same bytes, so the gzip decoder meets brotli data and fails.
  const Case cases[] = {
      {"stacked", "Content-Encoding: gzip\r\nContent-Encoding: br\r\n", lwtest::Brotli(gzip),
       lwNetError::None, ""},
      {"truncated", "Content-Encoding: gzip\r\n", gzip.substr(0, gzip.size() / 2),
       lwNetError::MalformedResponse, "gzip body cannot be decoded: the stream ends early"},
      {"wrong name", "Content-Encoding: zstd\r\n", gzip, lwNetError::MalformedResponse,
       "content coding \"zstd\" is not one of gzip, deflate, br"},
      {"says gzip, is plain", "Content-Encoding: gzip\r\n", text, lwNetError::MalformedResponse,
       "gzip body cannot be decoded"},
      {"stacked the wrong way", "Content-Encoding: br, gzip\r\n", lwtest::Brotli(gzip),
       lwNetError::MalformedResponse, "gzip body cannot be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer sends its canned reply whatever was asked, so each row controls exactly which
    // fields and bytes the client sees.
    RawResponder peer(Reply("200 OK", c.fields, c.body));
    lwHTTPClient client;
    client.SetAcceptEncoding(true);
    const auto response = client.Execute(Local(peer.Port(), "/"));
    // Checked in every row, before the outcomes part: the request has reached the peer by the time
    // Execute() returns.
    EXPECT_NE(peer.Received().find("\r\nAccept-Encoding: gzip, deflate, br\r\n"), std::string::npos);
    if (c.error == lwNetError::None) {
      ASSERT_NE(response, nullptr) << client.ErrorMessage();
      EXPECT_TRUE(response->Content == text);
      // With two codings the encoded length is that of the outer one, as sent, not of the gzip
      // data inside it.
      EXPECT_EQ(response->EncodedLength, static_cast<int64_t>(c.body.size()));
      continue;
    }
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(client.ErrorCode(), Code(c.error));
    EXPECT_NE(client.ErrorMessage().find(c.detail), std::string::npos) << client.ErrorMessage();
    // The text stops at the colon because the port changes from run to run.
    EXPECT_NE(client.ErrorSource().find("decode the body from 127.0.0.1:"), std::string::npos)
        << client.ErrorSource();
  }
}

}  // namespace
