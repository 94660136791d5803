// The connections an HTTP client keeps between requests, shared by the threads that use the
// client: idle HTTP/1.1 connections per origin (each request takes one of its own, and gives it
// back when it may carry another), and the HTTP/2 connections whose streams the requests
// share. While one thread opens a TLS connection to an origin that may speak HTTP/2, the
// others wait for it rather than open connections of their own.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lwConnection.h"
#include "lwSSLContext.h"
#include "lwH2Connection.h"

namespace lw::detail {

// A connection with the io_context it runs on: the thread that holds it drives it alone.
struct lwClientLink {
  std::unique_ptr<asio::io_context> context = std::make_unique<asio::io_context>(1);
  std::unique_ptr<lwConnection> connection;
  beast::flat_buffer buffer;  // bytes read past the last response (none on a kept connection)
  std::string origin;
};

class lwClientPool {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kIdlePerOrigin = 8;

  lwClientPool() = default;
  ~lwClientPool();

  // The pool of the clients that use this TLS context: they share its kept connections, so a
  // program that makes a new client for every request to the same server still finds the
  // connection (and its TLS handshake) of the request before. The context keeps it until it is
  // destroyed (or its Destroy() runs); clients in the middle of a request keep it till the end.
  static std::shared_ptr<lwClientPool> SharedBy(const std::shared_ptr<lwSSLContext>& context);
  lwClientPool(const lwClientPool&) = delete;
  lwClientPool& operator=(const lwClientPool&) = delete;

  // A kept HTTP/1.1 connection to the origin that can carry a new exchange, or nullptr.
  std::unique_ptr<lwClientLink> TakeIdle(const std::string& origin);
  // Keeps the connection for a later request (the oldest goes when too many are kept).
  void GiveBack(std::unique_ptr<lwClientLink> link);

  // An HTTP/2 connection to the origin that takes new streams, or nullptr. With nullptr,
  // `opener` tells whether the caller is now the one thread that opens a connection to the
  // origin and must report it with Opened(); the others have waited for it until `until`.
  std::shared_ptr<lwH2Connection> FindH2(const std::string& origin, Clock::time_point until,
                                         bool& opener);
  // The opener's connection is ready: h2 when it speaks HTTP/2, nullptr otherwise (HTTP/1.1,
  // or the connection failed; `speaksHttp1` tells which).
  void Opened(const std::string& origin, std::shared_ptr<lwH2Connection> h2, bool speaksHttp1);

  // Keeps one more HTTP/2 connection, opened by a thread that was not the opener.
  void AddH2(const std::string& origin, std::shared_ptr<lwH2Connection> h2);

  // Drops every kept connection (they were made with settings that changed).
  void Clear();

 private:
  struct Origin {
    std::vector<std::unique_ptr<lwClientLink>> idle;
    std::vector<std::shared_ptr<lwH2Connection>> h2;
    bool opening = false;
    bool speaksHttp1 = false;
  };

  std::mutex mutex_;
  std::condition_variable opened_;
  std::map<std::string, Origin> origins_;
};

}  // namespace lw::detail
