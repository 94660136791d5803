// One header field as nghttp2 takes it, for a request (the client) or a response (the server).
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <string_view>

namespace lw::detail {

// nghttp2 copies names and values when the request or response is submitted, so the views need
// to live only until then.
inline nghttp2_nv H2Field(std::string_view name, std::string_view value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

}  // namespace lw::detail
