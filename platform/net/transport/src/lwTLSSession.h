// A TLS session of one connection (OpenSSL's SSL_SESSION, reference counted), to be resumed
// by another: FTP's data connections resume the control connection's session, which many
// servers demand.
#pragma once

#include <openssl/ssl.h>

#include <memory>

namespace lw::detail {

class lwTLSSession {
 public:
  lwTLSSession() = default;
  // Takes over one reference the caller holds (from SSL_get1_session); nullptr gives an empty
  // session.
  static lwTLSSession Adopt(SSL_SESSION* session);

  SSL_SESSION* Get() const { return session_.get(); }
  explicit operator bool() const { return session_ != nullptr; }

 private:
  std::shared_ptr<SSL_SESSION> session_;
};

}  // namespace lw::detail
