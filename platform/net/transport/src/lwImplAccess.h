// The library's own access to the implementation behind lwSocket and lwSSLContext, which their
// public headers keep private: the HTTP request and response, the HTTP, FTP and WebSocket
// clients work on the connection and the OpenSSL context through it.
#pragma once

#include "lwSSLContext.h"
#include "lwSSLContextImpl.h"
#include "lwSocket.h"
#include "lwSocketImpl.h"

namespace lw::detail {

struct ImplAccess {
  using SocketImpl = lwSocket::Impl;

  static auto& Of(lwSocket& socket) { return *socket.impl_; }
  static auto& Of(lwSSLContext& context) { return *context.impl_; }
};

}  // namespace lw::detail
