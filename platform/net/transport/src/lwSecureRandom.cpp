/*
 * Draws masks, handshake keys and hex text from OpenSSL's RAND_bytes. The three public functions
 * go through Fill, which fills the whole buffer or throws, so none of them returns a partly random
 * value.
 */
#include "lwSecureRandom.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace lw::detail {

namespace {

void Fill(unsigned char* bytes, int count) {
  if (RAND_bytes(bytes, count) == 1) return;
  char text[256] = "no reason given";
  // With an empty error queue the code is 0 and the default text stays.
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof(text));
  ERR_clear_error();
  throw std::runtime_error(std::string("the secure random generator failed: ") + text);
}

}  // namespace

uint32_t lwRandomMask() {
  uint32_t mask = 0;
  while (mask == 0) Fill(reinterpret_cast<unsigned char*>(&mask), sizeof(mask));
  return mask;
}

std::string lwRandomHandshakeKey() {
  unsigned char bytes[16];
  Fill(bytes, sizeof(bytes));
  // 16 bytes encode to 24 characters, and EVP_EncodeBlock adds a terminating NUL: 25 bytes of the
  // 32.
  unsigned char encoded[32] = {};
  const int length = EVP_EncodeBlock(encoded, bytes, sizeof(bytes));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
}

std::string lwRandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  Fill(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : raw) {
    // Unsigned, so that the shift below cannot give a negative index.
    const auto u = static_cast<unsigned char>(c);
    text += kDigits[u >> 4];
    text += kDigits[u & 15];
  }
  return text;
}

}  // namespace lw::detail
