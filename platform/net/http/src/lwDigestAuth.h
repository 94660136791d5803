// HTTP authentication on a 401: the challenges of WWW-Authenticate read as RFC 9110 11.6.1
// writes them, and the answer to a Digest challenge (RFC 7616: SHA-256 and MD5, their -sess
// forms, qop=auth, a nonce count that goes up with each request on one nonce, stale=true).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwErrorState.h"

namespace lw::detail {

struct lwAuthChallenge {
  std::string scheme;  // as sent; compare without case
  std::vector<std::pair<std::string, std::string>> params;  // names in lower case
  std::optional<std::string> Param(std::string_view name) const;
};

// The challenges of one WWW-Authenticate value ("Digest realm=\"a\", nonce=\"b\", Basic
// realm=\"c\""). A value that does not parse gives what was read before the fault.
std::vector<lwAuthChallenge> lwParseChallenges(std::string_view value);

class lwDigestAuth {
 public:
  // Picks the strongest Digest challenge it can answer (SHA-256 before MD5) among those of
  // the given WWW-Authenticate values. MalformedResponse when there is none (no Digest, an
  // unknown algorithm, no nonce, or a qop other than auth).
  lwFailure Accept(const std::vector<std::string>& values);
  // The challenge taken said stale=true: the credentials were right, the nonce old.
  bool Stale() const { return stale_; }
  bool Ready() const { return !nonce_.empty(); }

  // The Authorization value for one request; each call counts one more use of the nonce.
  std::string Authorization(std::string_view method, std::string_view uri, std::string_view user,
                            std::string_view password);
  // The same with a given client nonce, for a known answer.
  std::string AuthorizationWith(std::string_view method, std::string_view uri,
                                std::string_view user, std::string_view password,
                                std::string_view cnonce);

 private:
  std::string Hash(std::string_view text) const;

  std::string realm_, nonce_, opaque_, algorithm_;
  bool sha256_ = false;
  bool session_ = false;  // -sess: the first hash binds the client nonce
  bool qopAuth_ = false;  // qop=auth offered; without qop, the RFC 2069 answer
  bool stale_ = false;
  uint32_t count_ = 0;
};

}  // namespace lw::detail
