/*
 * Makes and adjusts the OpenSSL client context that TLS connections are created from. New() hands
 * back an object even when it fails; such an object has no SSL_CTX and keeps the reason instead.
 * Each setter returns false at once without an SSL_CTX, leaving the recorded error as it was;
 * otherwise it clears that error, applies the change and records a new failure. Destroy() gives up
 * the SSL_CTX and the object shared through Impl, after which the setters refuse.
 */
#include "lwSSLContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "lwSSLContextImpl.h"

using namespace lw::detail;

namespace {

struct ProtocolRange {
  int min;
  int max;  // 0: no upper bound
};

bool RangeFor(int selector, ProtocolRange& range) {
  switch (selector) {
    case lwSSLContext::kTls12:
      range = {TLS1_2_VERSION, TLS1_2_VERSION};
      return true;
    case lwSSLContext::kTlsClient:
      // With no upper bound, OpenSSL negotiates up to the newest version it supports.
      range = {TLS1_2_VERSION, 0};
      return true;
    case lwSSLContext::kTls13:
      range = {TLS1_3_VERSION, TLS1_3_VERSION};
      return true;
    default:
      return false;
  }
}

// The oldest error in this thread's OpenSSL queue as text, and the queue emptied.
std::string TakeOpenSslError() {
  // OpenSSL queues errors per thread, so this must run on the thread of the failed call, before
  // another OpenSSL call there. Emptying the queue keeps leftovers from being taken for the cause
  // of a later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "OpenSSL error " + std::to_string(code);
}

}  // namespace

// Destroy() sets the flag only when there was a context, so an object that New() could not
// complete goes on reporting its original reason.
std::string lwSSLContext::Impl::UnusableReason() const {
  if (context) return {};
  if (destroyed) return "the context was destroyed";
  return whyUnusable.empty() ? "the context could not be made" : whyUnusable;
}

lwSSLContext::lwSSLContext() : impl_(std::make_unique<Impl>()) {}

lwSSLContext::~lwSSLContext() = default;

std::shared_ptr<lwSSLContext> lwSSLContext::New(int selector) {
  std::shared_ptr<lwSSLContext> made(new lwSSLContext());
  Impl& impl = *made->impl_;
  const std::string source = "lwSSLContext::New(" + std::to_string(selector) + ")";
  // The detail is copied into whyUnusable before it is moved into the error. The first copy lasts,
  // while the error may be replaced or cleared.
  const auto fail = [&](lwNetError error, std::string detail) {
    impl.whyUnusable = detail;
    impl.error.SetNet(lwFail(error, std::move(detail)), source);
    return made;
  };

  ProtocolRange range{};
  if (!RangeFor(selector, range)) {
    return fail(lwNetError::InvalidArgument, "unknown selector " + std::to_string(selector) +
                                                 " (4: TLS 1.2, 5: TLS 1.2 or higher, 6: TLS 1.3)");
  }
  SSL_CTX* native = SSL_CTX_new(TLS_client_method());
  if (!native) return fail(lwNetError::TlsSetup, TakeOpenSslError());
  SSL_CTX_set_min_proto_version(native, range.min);
  SSL_CTX_set_max_proto_version(native, range.max);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  // Until the Asio context takes over the SSL_CTX, a failing step has to free it by hand, as here.
  if (SSL_CTX_set_default_verify_paths(native) != 1) {
    SSL_CTX_free(native);
    return fail(lwNetError::TlsSetup, TakeOpenSslError());
  }
  try {
    impl.context = std::make_unique<boost::asio::ssl::context>(native);  // takes ownership
  } catch (const std::exception& e) {
    return fail(lwNetError::TlsSetup, e.what());
  }
  return made;
}

bool lwSSLContext::IsUsable() const { return impl_->context != nullptr; }

// OpenSSL adds these bits to the options already set; none can be switched off this way. A
// connection's SSL object copies the options when it is created, so the change reaches later
// connections only.
bool lwSSLContext::SetOptions(uint64_t bits) {
  if (!impl_->context) return false;
  impl_->error.Clear();
  SSL_CTX_set_options(impl_->context->native_handle(), bits);
  return true;
}

bool lwSSLContext::SetVerifyPeer(bool verify) {
  if (!impl_->context) return false;
  impl_->error.Clear();
  // With SSL_VERIFY_NONE a client handshake goes on even when the server's certificate fails
  // verification.
  SSL_CTX_set_verify(impl_->context->native_handle(), verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                     nullptr);
  return true;
}

bool lwSSLContext::LoadVerifyFile(std::string path) {
  if (!impl_->context) return false;
  impl_->error.Clear();
  // The file's certificates join the default ones New() set up rather than replacing them. The
  // null argument means that no certificate directory is given.
  if (SSL_CTX_load_verify_locations(impl_->context->native_handle(), path.c_str(), nullptr) != 1) {
    impl_->error.SetNet(lwFail(lwNetError::InvalidArgument, path + ": " + TakeOpenSslError()),
                        "lwSSLContext::LoadVerifyFile");
    return false;
  }
  return true;
}

namespace {

// The OpenSSL version number of a version the setters take; 0 for one they do not.
int ProtocolVersion(int version) {
  if (version == lwSSLContext::kTlsVersion12) return TLS1_2_VERSION;
  if (version == lwSSLContext::kTlsVersion13) return TLS1_3_VERSION;
  return 0;
}

}  // namespace

// Changes one bound and reads the other back from OpenSSL, so that the range cannot become empty.
// Order matters when moving it: with both bounds at TLS 1.2, SetMinVersion(13) is refused because
// 1.3 exceeds the maximum, but SetMaxVersion(13) followed by SetMinVersion(13) works.
bool lwSSLContext::SetVersionBound(int version, bool upper) {
  if (!impl_->context) return false;
  impl_->error.Clear();
  const char* source = upper ? "lwSSLContext::SetMaxVersion" : "lwSSLContext::SetMinVersion";
  SSL_CTX* native = impl_->context->native_handle();
  // Zero stands both for "no upper bound" and for a version ProtocolVersion() does not know; this
  // flag tells them apart. A lower bound cannot be lifted this way.
  const bool unbounded = upper && version == kNoVersionLimit;
  const int wanted = unbounded ? 0 : ProtocolVersion(version);
  if (wanted == 0 && !unbounded) {
    impl_->error.SetNet(lwFail(lwNetError::InvalidArgument,
                               "unknown TLS version " + std::to_string(version) +
                                   " (12: TLS 1.2, 13: TLS 1.3" +
                                   (upper ? ", 0: no upper bound)" : ")")),
                        source);
    return false;
  }
  const int min = upper ? SSL_CTX_get_min_proto_version(native) : wanted;
  const int max = upper ? wanted : SSL_CTX_get_max_proto_version(native);
  // OpenSSL's numbers for these versions grow with the version, so they compare directly. A
  // maximum of 0 is unbounded and must skip the test.
  if (max != 0 && min > max) {
    impl_->error.SetNet(lwFail(lwNetError::InvalidArgument,
                               "the oldest TLS version offered would be newer than the newest"),
                        source);
    return false;
  }
  const int set = upper ? SSL_CTX_set_max_proto_version(native, wanted)
                        : SSL_CTX_set_min_proto_version(native, wanted);
  if (set != 1) {
    impl_->error.SetNet(lwFail(lwNetError::TlsSetup, TakeOpenSslError()), source);
    return false;
  }
  return true;
}

bool lwSSLContext::SetMinVersion(int version) { return SetVersionBound(version, false); }

bool lwSSLContext::SetMaxVersion(int version) { return SetVersionBound(version, true); }

bool lwSSLContext::UseCertificate(std::string certificatePath, std::string keyPath) {
  if (!impl_->context) return false;
  impl_->error.Clear();
  SSL_CTX* context = impl_->context->native_handle();
  // Without a key path, the certificate file must hold the private key as well, in PEM form.
  const std::string& keyFile = keyPath.empty() ? certificatePath : keyPath;
  std::string failed;
  // The chain file starts with the own certificate, followed by its intermediates. The steps stop
  // at the first failure, so the message names the file or the mismatch that caused it.
  if (SSL_CTX_use_certificate_chain_file(context, certificatePath.c_str()) != 1)
    failed = certificatePath + ": " + TakeOpenSslError();
  else if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    failed = keyFile + ": " + TakeOpenSslError();
  else if (SSL_CTX_check_private_key(context) != 1)
    failed = "the key does not match the certificate: " + TakeOpenSslError();
  if (failed.empty()) return true;
  impl_->error.SetNet(lwFail(lwNetError::InvalidArgument, failed), "lwSSLContext::UseCertificate");
  return false;
}

void lwSSLContext::Destroy() {
  // Connections hold their own reference to the SSL_CTX, so freeing ours is safe. The
  // connections kept for the clients of this context go with it.
  if (impl_->context) impl_->destroyed = true;
  impl_->context.reset();
  impl_->DropShared();
}

// `make` runs under the lock, so concurrent first callers get one object between them. It must not
// call Shared() or DropShared() on the same context, as the mutex is not recursive. A null result
// is not kept: the next call runs `make` again. The type is erased, so callers must agree on what
// is stored.
std::shared_ptr<void> lwSSLContext::Impl::Shared(const std::function<std::shared_ptr<void>()>& make) {
  std::lock_guard lock(sharedMutex);
  if (!shared) shared = make();
  return shared;
}

void lwSSLContext::Impl::DropShared() {
  // Declared before the lock, so it is destroyed after the mutex is released; the object's
  // destructor may then take its time or use this context again. Holders of a copy keep the object
  // alive.
  std::shared_ptr<void> dropped;  // released outside the lock
  std::lock_guard lock(sharedMutex);
  dropped.swap(shared);
}

int lwSSLContext::ErrorCode() const { return impl_->error.code; }
std::string lwSSLContext::ErrorMessage() const { return impl_->error.message; }
std::string lwSSLContext::ErrorSource() const { return impl_->error.source; }

// Empties the queue of the calling thread only.
void lwSSLFreeErrorQueue() { ERR_clear_error(); }
