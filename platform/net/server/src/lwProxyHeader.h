// The PROXY protocol header that a balancer (HAProxy's send-proxy and send-proxy-v2, nginx's
// proxy_protocol) sends before the client's bytes: the client's address as the balancer saw it.
// Version 1 is one text line, version 2 a binary block; both are read here from the bytes
// received so far, which may stop anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lw::detail {

struct ProxyHeader {
  enum class State { NeedMore, Done, Refused };
  // Version 1 is at most 107 bytes. Version 2 may carry extensions (TLVs) after the addresses;
  // a header longer than this is refused rather than waited for.
  static constexpr std::size_t kMaxLength = 16 + 2048;

  State state = State::NeedMore;
  std::size_t length = 0;     // Done: the header's bytes, to be taken off the connection
  std::string sourceAddress;  // Done: the client's address; empty when the header names none
                              // (LOCAL, UNKNOWN, a family without IP addresses): keep the peer's
  uint16_t sourcePort = 0;
  std::string reason;  // Refused: why, for the log
};

// Reads a PROXY header at the start of `bytes`. NeedMore while `bytes` may still become one.
ProxyHeader ParseProxyHeader(std::string_view bytes);

}  // namespace lw::detail
