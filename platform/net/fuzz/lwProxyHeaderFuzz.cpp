// The PROXY header parser on any bytes: it never reads past them, a header it accepts is
// accepted the same from its own bytes alone, and any cut of those bytes asks for more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lwFuzzCheck.h"
#include "lwProxyHeader.h"

using lw::detail::ParseProxyHeader;
using lw::detail::ProxyHeader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ProxyHeader header = ParseProxyHeader(bytes);
  if (header.state == ProxyHeader::State::Refused) LW_FUZZ_CHECK(!header.reason.empty());
  if (header.state != ProxyHeader::State::Done) return 0;
  LW_FUZZ_CHECK(header.length > 0 && header.length <= size && header.length <= ProxyHeader::kMaxLength);
  ProxyHeader alone = ParseProxyHeader(bytes.substr(0, header.length));
  LW_FUZZ_CHECK(alone.state == ProxyHeader::State::Done && alone.length == header.length &&
                alone.sourceAddress == header.sourceAddress && alone.sourcePort == header.sourcePort);
  ProxyHeader cut = ParseProxyHeader(bytes.substr(0, header.length - 1));
  LW_FUZZ_CHECK(cut.state == ProxyHeader::State::NeedMore);
  return 0;
}
