// The two WebSocket stream types of the client, and where their masks and handshake keys come
// from.
//
// Beast 1.81 takes both from its own generator, whose ChaCha counter advances once in sixteen
// blocks: masks repeat in runs of sixteen and handshake keys cycle. Beast offers no hook for
// the source, so for these two stream types the two member functions that produce the values
// are specialised to take them from OpenSSL (lwSecureRandom). A specialisation must be seen
// before the functions are first used, so every source that uses these streams includes this
// header and no other header names the types. A Boost other than 1.81 must be checked against
// these bodies before it is allowed here.
#pragma once

#include <boost/version.hpp>

#if BOOST_VERSION != 108100
#error "the WebSocket mask and key hooks are written against Boost 1.81's Beast; check them for this version"
#endif

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lwSecureRandom.h"
#include "lwWatchedStream.h"

namespace lw::detail {

// permessage-deflate is built in, offered only when the program asked for it
// (lwWebSocket::SetCompression); an answer that turns it on unasked is refused before Beast
// would act on it (lwWebSocketSession::CheckAnswer).
using lwPlainWebSocket =
    boost::beast::websocket::stream<lwWatchedStream<boost::beast::tcp_stream>, true>;
using lwTlsWebSocket = boost::beast::websocket::stream<
    lwWatchedStream<boost::beast::ssl_stream<boost::beast::tcp_stream>>, true>;

}  // namespace lw::detail

// What Beast's build_request does (the deflate offer included), with the key from lwSecureRandom.
#define LW_WEBSOCKET_RANDOM_HOOKS(Stream)                                                        \
  template <>                                                                                    \
  inline std::uint32_t Stream::impl_type::create_mask() {                                        \
    return lw::detail::lwRandomMask();                                                           \
  }                                                                                              \
  template <>                                                                                    \
  template <>                                                                                    \
  inline boost::beast::websocket::request_type                                                   \
  Stream::impl_type::build_request<void (*)(boost::beast::websocket::request_type&)>(            \
      boost::beast::websocket::detail::sec_ws_key_type & key, boost::beast::string_view host,    \
      boost::beast::string_view target,                                                          \
      void (*const& decorator)(boost::beast::websocket::request_type&)) {                        \
    namespace http = boost::beast::http;                                                         \
    boost::beast::websocket::request_type request;                                               \
    request.target(target);                                                                      \
    request.version(11);                                                                         \
    request.method(http::verb::get);                                                             \
    request.set(http::field::host, host);                                                        \
    request.set(http::field::upgrade, "websocket");                                              \
    request.set(http::field::connection, "upgrade");                                             \
    const std::string fresh = lw::detail::lwRandomHandshakeKey();                                \
    key.assign(fresh.data(), fresh.size());                                                      \
    request.set(http::field::sec_websocket_key, boost::beast::string_view(key.data(), key.size())); \
    request.set(http::field::sec_websocket_version, "13");                                       \
    this->build_request_pmd(request);                                                            \
    decorator_opt(request);                                                                      \
    decorator(request);                                                                          \
    return request;                                                                              \
  }

LW_WEBSOCKET_RANDOM_HOOKS(lw::detail::lwPlainWebSocket)
LW_WEBSOCKET_RANDOM_HOOKS(lw::detail::lwTlsWebSocket)

#undef LW_WEBSOCKET_RANDOM_HOOKS
