// What the library itself sees of an lwSocket: its connection, the bytes received past the
// last response, its settings and its error. The HTTP steps over it live in lwHTTPRequest and
// lwHTTPResponse.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>

#include "lwConnection.h"
#include "lwErrorState.h"
#include "lwSocket.h"

struct lwSocket::Impl {
  lw::detail::asio::io_context context;
  std::unique_ptr<lw::detail::lwConnection> connection;  // after context: destroyed first
  lw::detail::beast::flat_buffer received;  // bytes read past the last response
  lw::detail::lwErrorState error;
  bool supported = false;           // New() was given the one supported kind
  lw::detail::lwFailure unsupported;  // why not, when not

  std::string remoteName;
  int remotePort = 0;
  std::chrono::milliseconds connectTimeout = lw::kDefaultConnectTimeout;
  std::chrono::milliseconds recvTimeout = lw::kDefaultIoTimeout;
  std::chrono::milliseconds sendTimeout = lw::kDefaultIoTimeout;
  int64_t bytesSent = 0;
  int64_t bytesReceived = 0;
  bool sentHead = false;  // the last request sent was a HEAD: its response has no body

  bool IsConnected() const { return connection && connection->IsOpen(); }
  std::string Peer() const { return remoteName + ":" + std::to_string(remotePort); }
  void Fail(const lw::detail::lwFailure& failure, const std::string& step) {
    error.SetErrno(failure, step);
  }
};
