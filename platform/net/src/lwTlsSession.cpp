/*
 * Puts an OpenSSL session under shared ownership, freed with SSL_SESSION_free.
 */
#include "lwTlsSession.h"

namespace lw::detail {

// Takes over the caller's reference, which the caller must not free; null gives an empty object.
lwTlsSession lwTlsSession::Adopt(SSL_SESSION* session) {
  lwTlsSession made;
  if (session) made.session_.reset(session, SSL_SESSION_free);
  return made;
}

}  // namespace lw::detail
