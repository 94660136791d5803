// How an lwWebServer listens and what it bounds; lwhttpd fills it from its command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "lwExport.h"

// Threads: a plain value, read once by lwWebServer::Start.
struct LW_API lwServerOptions {
  static constexpr std::size_t kDefaultHeaderLimit = 16 * 1024;  // request line and fields
  static constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;  // larger bodies get 413
  static constexpr int kDefaultMaxConnections = 1024;
  static constexpr std::chrono::milliseconds kDefaultReadTimeout{10000};
  static constexpr std::chrono::milliseconds kDefaultWriteTimeout{30000};

  std::string root = ".";  // the document root: files, "/viewsource" and GetRelativePath
  std::string host = "127.0.0.1";
  uint16_t port = 8080;  // 0 takes a free port (see lwWebServer::Port)
  // Both set: HTTPS with this certificate chain and private key (PEM files).
  std::string tlsCertFile;
  std::string tlsKeyFile;
  int workers = 4;  // threads that read requests and run handlers and entry points
  // The longest time to receive one whole request, counted from when the server starts waiting
  // for it (so an idle keep-alive connection is closed after it too).
  std::chrono::milliseconds readTimeout = kDefaultReadTimeout;
  std::chrono::milliseconds writeTimeout = kDefaultWriteTimeout;  // to send one response
  std::size_t headerLimit = kDefaultHeaderLimit;
  std::size_t bodyLimit = kDefaultBodyLimit;
  int maxConnections = kDefaultMaxConnections;  // further clients are closed at once
  // Receives one line per request (no line end); empty means standard output.
  std::function<void(const std::string& line)> accessLog;
};
