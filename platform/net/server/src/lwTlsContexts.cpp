// Building one server-side TLS context from PEM files.
#include "lwTlsContexts.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <string_view>

namespace lw::detail {
namespace {

// ALPN: HTTP/2 when the client offers it, else HTTP/1.1; a client that offers neither goes on
// without ALPN, as HTTP/1.1.
int SelectProtocol(SSL*, const unsigned char** chosen, unsigned char* chosenLength, const unsigned char* offered,
                   unsigned int offeredLength, void*) {
  // The outer loop follows the server's preference, so h2 wins wherever it stands in the client's
  // list. Each name there follows its length byte: in 8 "http/1.1" 2 "h2", 12 bytes long, `at`
  // goes from 0 to 9.
  for (std::string_view wanted : {std::string_view("h2"), std::string_view("http/1.1")}) {
    for (unsigned int at = 0; at < offeredLength; at += 1u + offered[at]) {
      const unsigned int length = offered[at];
      // A length that reaches past the list ends this pass before the name is read.
      if (at + 1 + length > offeredLength) break;
      if (std::string_view(reinterpret_cast<const char*>(offered + at + 1), length) == wanted) {
        *chosen = offered + at + 1;
        *chosenLength = static_cast<unsigned char>(length);
        return SSL_TLSEXT_ERR_OK;
      }
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

namespace asio = boost::asio;

bool TlsContexts::Load(const std::string& certFile, const std::string& keyFile, std::string& error) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_alpn_select_cb(context->native_handle(), SelectProtocol, nullptr);
  boost::system::error_code ec;
  context->use_certificate_chain_file(certFile, ec);
  if (ec) {
    error = certFile + ": not a usable certificate: " + ec.message();
    return false;
  }
  context->use_private_key_file(keyFile, asio::ssl::context::pem, ec);
  // A key that parses but does not match the certificate becomes an error code, so both failures
  // share the message below.
  if (!ec && SSL_CTX_check_private_key(context->native_handle()) != 1) {
    ec = boost::system::error_code(EINVAL, boost::system::generic_category());
  }
  if (ec) {
    error = keyFile + ": not a usable private key for the certificate: " + ec.message();
    return false;
  }
  // The files are read and checked before the lock is taken, so Current waits only for the
  // exchange, and a failed load never touches current_.
  std::lock_guard lock(mutex_);
  current_ = std::move(context);
  return true;
}

std::shared_ptr<asio::ssl::context> TlsContexts::Current() const {
  // The caller's copy keeps its context alive when a later Load replaces current_.
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace lw::detail
