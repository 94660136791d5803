/*
 * Ties one SSL_SESSION reference to a shared_ptr, freed with the last copy.
 */
#include "lwTLSSession.h"

namespace lw::detail {

lwTLSSession lwTLSSession::Adopt(SSL_SESSION* session) {
  lwTLSSession made;
  if (session) made.session_.reset(session, SSL_SESSION_free);
  return made;
}

}  // namespace lw::detail
