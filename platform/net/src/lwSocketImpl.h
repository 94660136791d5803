// What the library itself sees of an lwSocket: its connection, the bytes received past the
// last response, and the send and receive steps lwHTTPRequest and lwHTTPResponse use.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>

#include "lwConnection.h"
#include "lwErrorState.h"
#include "lwSocket.h"

class lwHTTPResponse;

struct lwSocket::Impl {
  asio::io_context context;
  std::unique_ptr<lwConnection> connection;  // after context: destroyed first
  beast::flat_buffer received;
  lwErrorState error;
  bool supported = false;  // New() was given the one supported kind
  lwFailure unsupported;   // why not, when not

  std::string remoteName;
  int remotePort = 0;
  std::chrono::milliseconds connectTimeout = lwSocket::kDefaultConnectTimeout;
  std::chrono::milliseconds recvTimeout = lwSocket::kDefaultIoTimeout;
  std::chrono::milliseconds sendTimeout = lwSocket::kDefaultIoTimeout;
  int64_t bytesSent = 0;
  int64_t bytesReceived = 0;
  bool sentHead = false;  // the last request was a HEAD: its response has no body

  bool IsConnected() const { return connection && connection->IsOpen(); }
  std::string Peer() const { return remoteName + ":" + std::to_string(remotePort); }
  void Fail(const lwFailure& failure, const std::string& step) { error.SetErrno(failure, step); }

  // Writes a request; the bytes sent, or -1 with the error set.
  int64_t Send(http::request<http::string_body>& request);
  // Reads one response; false with the error set.
  bool Receive(lwHTTPResponse& out);
};
