/*
 * Checks how a TLS context reports misuse: unknown selectors, a missing CA file, version bounds it
 * cannot take, and use after Destroy. Making a context gives an object even when it fails, and a
 * failed call returns false and leaves a code, a message and a source on the context. These must
 * be read before the next call, which clears them. An HTTP client given an unusable context
 * reports a TLS setup error of its own.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "lwHTTPClient.h"
#include "lwNetError.h"
#include "lwSSLContext.h"
#include "lwTestKit.h"

namespace {

// ErrorCode() is compared as an int, and a scoped enum does not convert to one by itself.
int Code(lwNetError error) { return static_cast<int>(error); }

TEST(lwSSLContext, UnknownSelectorGivesAnUnusableContext) {
  for (const int selector : {-1, 0, 1, 2, 3, 7, 42}) {
    SCOPED_TRACE(selector);
    const auto context = lwSSLContext::New(selector);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->IsUsable());
    EXPECT_EQ(context->ErrorCode(), Code(lwNetError::InvalidArgument));
    EXPECT_NE(context->ErrorMessage().find("unknown selector " + std::to_string(selector)),
              std::string::npos);
    // Setters fail too on a context that was never usable.
    EXPECT_FALSE(context->SetVerifyPeer(false));
  }
}

TEST(lwSSLContext, ClientRefusesAnUnusableOrDestroyedContext) {
  auto destroyed = lwSSLContext::New(lwSSLContext::kTlsClient);
  ASSERT_TRUE(destroyed->IsUsable());
  destroyed->Destroy();
  // A second Destroy must do no harm.
  destroyed->Destroy();
  EXPECT_FALSE(destroyed->IsUsable());

  // A peer that accepts and stays silent: the connection is made, the context is refused.
  lwtest::RawResponder peer("", lwtest::RawResponder::Mode::Stall);
  ASSERT_NE(peer.Port(), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  const std::pair<std::shared_ptr<lwSSLContext>, const char*> cases[] = {
      {lwSSLContext::New(9), "TLS context unusable: unknown selector 9"},
      {destroyed, "TLS context unusable: the context was destroyed"},
  };
  for (const auto& [context, message] : cases) {
    SCOPED_TRACE(message);
    lwHTTPClient client;
    client.SetSSLContext(context);
    EXPECT_EQ(client.Execute(url), nullptr);
    EXPECT_EQ(client.ErrorCode(), Code(lwNetError::TlsSetup));
    // rfind from position 0 tests only the beginning, so the message may go on after it.
    EXPECT_EQ(client.ErrorMessage().rfind(message, 0), 0u) << client.ErrorMessage();
  }
}

TEST(lwSSLContext, LoadVerifyFileReportsAMissingFile) {
  const auto context = lwSSLContext::New(lwSSLContext::kTlsClient);
  EXPECT_FALSE(context->LoadVerifyFile("/no/such/ca.pem"));
  EXPECT_EQ(context->ErrorCode(), Code(lwNetError::InvalidArgument));
  EXPECT_NE(context->ErrorMessage().find("/no/such/ca.pem"), std::string::npos);
  EXPECT_EQ(context->ErrorSource(), "lwSSLContext::LoadVerifyFile");
  // The context stays usable, and the next call clears the error.
  EXPECT_TRUE(context->SetOptions(SSL_OP_NO_COMPRESSION));
  EXPECT_EQ(context->ErrorCode(), 0);
}

// A bound is refused if it is not one of the class's own version numbers, or if it would cross the
// other bound: kTls13 starts at 1.3, so a newest version of 1.2 leaves nothing. OpenSSL's 0x0304
// is read as plain 772.
TEST(lwSSLContext, VersionBoundsOutsideTheVersionsOrTheRangeAreRefused) {
  const struct {
    const char* why;
    int selector;
    bool upper;
    int version;
    const char* inMessage;
  } cases[] = {
      {"TLS 1.1 as the oldest", lwSSLContext::kTlsClient, false, 11, "unknown TLS version 11"},
      {"no lower bound", lwSSLContext::kTlsClient, false, lwSSLContext::kNoVersionLimit, "unknown TLS version 0"},
      {"an OpenSSL number", lwSSLContext::kTlsClient, true, 0x0304, "unknown TLS version 772"},
      {"newest below the oldest", lwSSLContext::kTls13, true, lwSSLContext::kTlsVersion12, "newer than the newest"},
      {"oldest above the newest", lwSSLContext::kTls12, false, lwSSLContext::kTlsVersion13, "newer than the newest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto context = lwSSLContext::New(c.selector);
    EXPECT_FALSE(c.upper ? context->SetMaxVersion(c.version) : context->SetMinVersion(c.version));
    EXPECT_EQ(context->ErrorCode(), Code(lwNetError::InvalidArgument));
    EXPECT_NE(context->ErrorMessage().find(c.inMessage), std::string::npos) << context->ErrorMessage();
    EXPECT_EQ(context->ErrorSource(), c.upper ? "lwSSLContext::SetMaxVersion" : "lwSSLContext::SetMinVersion");
  }
  EXPECT_FALSE(lwSSLContext::New(9)->SetMaxVersion(lwSSLContext::kTlsVersion13)) << "an unusable context";
}

TEST(lwSSLContext, FreeErrorQueueEmptiesThisThreadsQueue) {
  ERR_raise(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED);
  // Makes sure there is an entry to remove; otherwise the last check would prove nothing. OpenSSL
  // keeps this queue per thread, and an entry left behind can be taken for the failure of a later
  // call.
  ASSERT_NE(ERR_peek_error(), 0u);
  lwSSLFreeErrorQueue();
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
