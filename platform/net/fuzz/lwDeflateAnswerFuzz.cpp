// The check of a server's permessage-deflate answer on arbitrary header text. The first byte
// picks the offer (window bits 9 to 15, context takeover or not). What must hold: no crash, and
// an accepted answer names permessage-deflate alone (or nothing).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lwDeflateAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  lw::detail::lwDeflateOffer offer;
  offer.clientMaxWindowBits = 9 + data[0] % 7;
  offer.contextTakeover = (data[0] & 0x80) != 0;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string refusal = lw::detail::lwCheckDeflateAnswer(answer, offer);
  if (refusal.empty() && answer.find_first_not_of(" \t,") != std::string_view::npos &&
      answer.find("permessage-deflate") == std::string_view::npos)
    __builtin_trap();
  return 0;
}
