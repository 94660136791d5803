/*
 * Reads authentication challenges and computes the answer to a Digest one. lwParseChallenges walks
 * a header value with a small cursor and splits it into schemes and parameters. Accept picks one
 * challenge from them and copies its values into the object, and each Authorization call then
 * hashes those with the credentials and the request. Accept has to succeed before an answer makes
 * sense. The nonce count lives in the object, so requests that share a nonce must go through the
 * same one.
 */
#include "lwDigestAuth.h"

#include "lwSecureRandom.h"

#include <openssl/evp.h>

#include <boost/beast/core/string.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>

namespace lw::detail {

namespace {

using boost::beast::iequals;

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A cursor over one header value.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return at_ >= text_.size(); }
  void SkipSpace() {
    while (!AtEnd() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  // Skips blanks and any commas (empty list elements are allowed).
  void SkipSeparators() {
    while (!AtEnd() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == ',')) ++at_;
  }
  // Gives an empty string, without moving, when no token starts here; the parser takes that as its
  // sign to stop.
  std::string Token() {
    const size_t start = at_;
    while (!AtEnd() && IsTokenChar(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }
  // token68 or a token: what may follow a name's '='.
  std::optional<std::string> Value() {
    if (!AtEnd() && text_[at_] == '"') return Quoted();
    std::string value = Token();
    while (!AtEnd() && text_[at_] == '=') value += text_[at_++];  // token68 padding
    if (value.empty()) return std::nullopt;
    return value;
  }
  // Expects the cursor on the opening quote. A backslash makes the next character literal, and
  // text that ends before the closing quote gives no value.
  std::optional<std::string> Quoted() {
    ++at_;
    std::string value;
    while (!AtEnd()) {
      char c = text_[at_++];
      if (c == '"') return value;
      if (c == '\\') {
        if (AtEnd()) return std::nullopt;
        c = text_[at_++];
      }
      value += c;
    }
    return std::nullopt;  // no closing quote
  }
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
  void Advance() { ++at_; }
  size_t At() const { return at_; }
  // Lets the parser go back to a mark after reading a token that turned out to be the next scheme.
  void Reset(size_t at) { at_ = at; }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

// A quoted-string with '"' and '\' escaped.
std::string QuotedText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Compares whole list items, so "auth-int, auth" offers it and "auth-int" alone does not.
bool OffersAuth(std::string_view qops) {
  size_t start = 0;
  while (start <= qops.size()) {
    size_t end = qops.find(',', start);
    if (end == std::string_view::npos) end = qops.size();
    std::string_view one = qops.substr(start, end - start);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (iequals(one, "auth")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// The name must be given in lower case, as the stored names are. Of duplicates, the first wins.
std::optional<std::string> lwAuthChallenge::Param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return std::nullopt;
}

std::vector<lwAuthChallenge> lwParseChallenges(std::string_view value) {
  std::vector<lwAuthChallenge> challenges;
  Reader reader(value);
  for (;;) {
    reader.SkipSeparators();
    lwAuthChallenge challenge;
    challenge.scheme = reader.Token();
    if (challenge.scheme.empty()) break;
    // Parameters, name=value separated by commas, until a token not followed by '=' starts
    // the next challenge.
    for (;;) {
      reader.SkipSpace();
      const size_t mark = reader.At();
      std::string name = reader.Token();
      reader.SkipSpace();
      if (name.empty() || reader.Peek() != '=') {
        // In `Digest realm="a", Basic realm="c"` the word Basic is first read as a parameter name.
        // No '=' follows it, so the cursor goes back and the outer loop reads it again as a
        // scheme.
        reader.Reset(mark);
        break;
      }
      reader.Advance();
      reader.SkipSpace();
      auto parameter = reader.Value();
      // A broken value ends this challenge's parameters, but the challenge is still kept with
      // those read before.
      if (!parameter) break;
      challenge.params.emplace_back(Lower(std::move(name)), std::move(*parameter));
      reader.SkipSpace();
      if (reader.Peek() != ',') break;
      reader.SkipSeparators();
    }
    challenges.push_back(std::move(challenge));
    // Anything that can neither start a scheme nor separate challenges ends the parse with what
    // has been collected.
    if (!reader.AtEnd() && !IsTokenChar(reader.Peek()) && reader.Peek() != ',') break;
  }
  return challenges;
}

lwFailure lwDigestAuth::Accept(const std::vector<std::string>& values) {
  const lwAuthChallenge* best = nullptr;
  bool bestSha = false;
  // best points into this vector, so it is filled completely before the choice starts; growing it
  // later would leave the pointer dangling.
  std::vector<lwAuthChallenge> all;
  for (const auto& value : values)
    for (auto& challenge : lwParseChallenges(value)) all.push_back(std::move(challenge));
  for (const auto& challenge : all) {
    if (!iequals(challenge.scheme, "Digest") || !challenge.Param("nonce")) continue;
    // What goes back into the Authorization field may not break its line.
    const bool controls = std::any_of(challenge.params.begin(), challenge.params.end(), [](const auto& p) {
      return std::any_of(p.second.begin(), p.second.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
      });
    });
    if (controls) continue;
    // A missing algorithm is treated as MD5 for the choice, while algorithm_ stays empty so that
    // the answer does not name one either.
    const std::string algorithm = challenge.Param("algorithm").value_or("MD5");
    const bool sha = iequals(algorithm, "SHA-256") || iequals(algorithm, "SHA-256-sess");
    const bool md5 = iequals(algorithm, "MD5") || iequals(algorithm, "MD5-sess");
    if (!sha && !md5) continue;
    const auto qop = challenge.Param("qop");
    if (qop && !OffersAuth(*qop)) continue;
    // The first usable challenge is taken, and only a SHA-256 one can displace an MD5 one. Among
    // equals the server's order decides.
    if (!best || (sha && !bestSha)) {
      best = &challenge;
      bestSha = sha;
    }
  }
  // Returns before any member is changed, so a failed call leaves the earlier challenge in force.
  if (!best)
    return lwFail(lwNetError::MalformedResponse,
                  "no Digest challenge with SHA-256 or MD5 and qop=auth to answer");
  // Has to be compared before nonce_ is overwritten. The same nonce keeps its count, because a
  // server may reject a count it has already seen; a new nonce starts again from zero.
  const bool sameNonce = nonce_ == *best->Param("nonce");
  realm_ = best->Param("realm").value_or("");
  nonce_ = *best->Param("nonce");
  opaque_ = best->Param("opaque").value_or("");
  algorithm_ = best->Param("algorithm").value_or("");
  sha256_ = bestSha;
  // The length test keeps the subtraction from wrapping. For "MD5-sess", eight characters, the
  // last five are "-sess".
  session_ = algorithm_.size() > 5 && iequals(algorithm_.substr(algorithm_.size() - 5), "-sess");
  qopAuth_ = best->Param("qop").has_value();
  stale_ = iequals(best->Param("stale").value_or(""), "true");
  if (!sameNonce) count_ = 0;
  return {};
}

std::string lwDigestAuth::Hash(std::string_view text) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // MD5 gives 16 bytes and SHA-256 gives 32, so the text returned has 32 or 64 digits.
  EVP_Digest(text.data(), text.size(), digest, &size, sha256_ ? EVP_sha256() : EVP_md5(), nullptr);
  return Hex(digest, size);
}

std::string lwDigestAuth::Authorization(std::string_view method, std::string_view uri,
                                        std::string_view user, std::string_view password) {
  // A fresh client nonce for each request makes the responses differ even for the same method and
  // address.
  return AuthorizationWith(method, uri, user, password, lwRandomHex(16));
}

std::string lwDigestAuth::AuthorizationWith(std::string_view method, std::string_view uri,
                                            std::string_view user, std::string_view password,
                                            std::string_view cnonce) {
  // Raised before use, so the first request on a nonce sends 00000001. Eight hex digits hold the
  // largest uint32_t, and the ninth byte of the buffer is the terminator.
  ++count_;
  char nc[9];
  std::snprintf(nc, sizeof nc, "%08x", count_);
  // The password enters only this hash and is never sent. For a -sess algorithm the result is
  // hashed once more with both nonces.
  std::string first = Hash(std::string(user) + ":" + realm_ + ":" + std::string(password));
  if (session_) first = Hash(first + ":" + nonce_ + ":" + std::string(cnonce));
  // The method and address must be exactly those of the request sent, since the server repeats
  // this hash from what it receives.
  const std::string second = Hash(std::string(method) + ":" + std::string(uri));
  // With qop the count and the client nonce are hashed in, so the values sent below have to be the
  // same ones. Without it only the two hashes and the server's nonce take part.
  const std::string response =
      qopAuth_ ? Hash(first + ":" + nonce_ + ":" + nc + ":" + std::string(cnonce) + ":auth:" + second)
               : Hash(first + ":" + nonce_ + ":" + second);
  std::string value = "Digest username=" + QuotedText(user) + ", realm=" + QuotedText(realm_) +
                      ", nonce=" + QuotedText(nonce_) + ", uri=" + QuotedText(uri);
  // Algorithm, qop and nc are written without quotes, unlike the fields around them.
  if (!algorithm_.empty()) value += ", algorithm=" + algorithm_;
  if (qopAuth_) value += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + QuotedText(cnonce);
  value += ", response=\"" + response + "\"";
  if (!opaque_.empty()) value += ", opaque=" + QuotedText(opaque_);
  return value;
}

}  // namespace lw::detail
