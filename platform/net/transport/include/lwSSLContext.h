// One TLS client configuration (an OpenSSL SSL_CTX), shared by the connections that use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lwExport.h"

namespace lw::detail {
struct ImplAccess;  // the library's own way in to the implementation
}

// Threads: once configured, one context may serve connections on any number of threads at once
// (clients on a server's worker threads share one): making a connection only reads it. The
// setters, Destroy() and the error triple are not synchronised: configure a context before it
// is shared, and call them from one thread while no connection is being made with it.
class LW_API lwSSLContext {
 public:
  // Selectors for New():
  //   4  TLS 1.2 only
  //   5  the general TLS client method: negotiates TLS 1.2 or higher (what a client given no
  //      context uses)
  //   6  TLS 1.3 only
  // Older protocol versions are not offered. Any other selector gives an object whose
  // ErrorCode() is lwNetError::InvalidArgument and which every connection refuses to use.
  static constexpr int kTls12 = 4;
  // TLS 1.2 or higher, the default.
  static constexpr int kTlsClient = 5;
  // TLS 1.3 only.
  static constexpr int kTls13 = 6;

  // Never nullptr. Peers are verified against the system trust store (SSL_CERT_FILE and
  // SSL_CERT_DIR are honoured), with the host name checked.
  static std::shared_ptr<lwSSLContext> New(int selector);

  ~lwSSLContext();
  lwSSLContext(const lwSSLContext&) = delete;
  lwSSLContext& operator=(const lwSSLContext&) = delete;

  // Hands the bits to SSL_CTX_set_options (SSL_OP_* values).
  bool SetOptions(uint64_t bits);
  // Whether the peer's certificate and host name are checked (true by default).
  bool SetVerifyPeer(bool verify);
  // Trusts the CA certificates in a PEM file as well as the system ones.
  bool LoadVerifyFile(std::string path);
  // The oldest and the newest TLS version offered, narrowing what New() chose: kTlsVersion12
  // or kTlsVersion13, and for SetMaxVersion also kNoVersionLimit. Any other value, or a range
  // that would offer nothing, is refused with false and lwNetError::InvalidArgument, the
  // context unchanged.
  //@{
  static constexpr int kTlsVersion12 = 12;
  static constexpr int kTlsVersion13 = 13;
  static constexpr int kNoVersionLimit = 0;
  bool SetMinVersion(int version);
  bool SetMaxVersion(int version);
  //@}
  // A client certificate (PEM, the chain after it) and its private key (PEM, unencrypted; an
  // empty key path means the key is in the certificate's file), presented to servers that ask
  // for one. False with InvalidArgument when a file cannot be read or the key does not match.
  bool UseCertificate(std::string certificatePath, std::string keyPath = {});
  // Frees the OpenSSL context; connections already made keep working, new ones fail.
  void Destroy();

  // Whether connections can use the context: false for a bad selector or after Destroy().
  bool IsUsable() const;
  // The last failure: an lwNetError number (0 when the last call succeeded), its message with
  // OpenSSL's own words, and the call that failed ("lwSSLContext::LoadVerifyFile").
  int ErrorCode() const;
  // The last failure's text.
  std::string ErrorMessage() const;
  // The call and step of the last failure.
  std::string ErrorSource() const;


 private:
  friend struct lw::detail::ImplAccess;
  struct LW_LOCAL Impl;
  lwSSLContext();
  bool SetVersionBound(int version, bool upper);
  std::unique_ptr<Impl> impl_;
};

// Clears the calling thread's OpenSSL error queue.
LW_API void lwSSLFreeErrorQueue();
