// How an lwWebServer listens and what it bounds; lwhttpd fills it from its command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lwDefaults.h"
#include "lwExport.h"

// Threads: a plain value, read once by lwWebServer::Start.
struct LW_API lwServerOptions {
  static constexpr std::size_t kDefaultHeaderLimit = 16 * 1024;  // request line and fields
  static constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;  // larger bodies get 413
  static constexpr int kDefaultMaxConnections = 1024;
  static constexpr int kDefaultMaxConnectionsPerAddress = 512;
  static constexpr std::size_t kDefaultQueueLimit = 256;
  static constexpr std::chrono::milliseconds kDefaultReadTimeout = lw::kDefaultServerReadTimeout;
  static constexpr std::chrono::milliseconds kDefaultWriteTimeout = lw::kDefaultServerWriteTimeout;
  static constexpr std::chrono::milliseconds kDefaultStopGrace{10000};
  static constexpr uint32_t kDefaultMaxStreamsPerConnection = 100;

  std::string root = ".";  // the document root: files, "/viewsource" and GetRelativePath
  std::string host = "127.0.0.1";
  uint16_t port = 8080;  // 0 takes a free port (see lwWebServer::Port)
  // Both set: HTTPS with this certificate chain and private key (PEM files).
  std::string tlsCertFile;
  std::string tlsKeyFile;
  // Entry points that run at once: on the I/O thread that read the request (whose event loop
  // goes to its spare thread when one runs long) or, while requests wait for a place, on as many
  // threads of their own.
  int workers = 4;
  // Threads that accept, read and write connections and serve files and "/viewsource"; 0 means
  // one per processor core.
  int ioThreads = 0;
  // Entry-point requests that may wait for a busy worker; beyond them the answer is 503 with
  // Retry-After.
  std::size_t queueLimit = kDefaultQueueLimit;
  // The longest time to receive one whole request, counted from when the server starts waiting
  // for it (so an idle keep-alive connection is closed after it too).
  std::chrono::milliseconds readTimeout = kDefaultReadTimeout;
  // The longest wait for a client to take more of a response (no progress for this long ends
  // the connection; a slow but steady reader is served).
  std::chrono::milliseconds writeTimeout = kDefaultWriteTimeout;
  // At Stop, how long running requests may take to finish before their connections are closed.
  std::chrono::milliseconds stopGrace = kDefaultStopGrace;
  std::size_t headerLimit = kDefaultHeaderLimit;
  // HTTP/2 (offered by ALPN over HTTPS): requests one connection may have open at once
  // (SETTINGS_MAX_CONCURRENT_STREAMS); a request the client reset counts until its entry point
  // has returned.
  uint32_t maxStreamsPerConnection = kDefaultMaxStreamsPerConnection;
  std::size_t bodyLimit = kDefaultBodyLimit;
  // At either limit the longest-idle connection (waiting for a request) is closed to make room
  // for a new one; with none idle, the new client is closed at once. 0 per address: no limit.
  int maxConnections = kDefaultMaxConnections;
  int maxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
  // Receives one line per request (no line end), from any thread; empty means standard output,
  // written by a thread of its own so that a stalled reader never holds up a request.
  std::function<void(const std::string& line)> accessLog;
  // Without a hook: the file the access log is appended to (empty: standard output), reopened
  // by lwWebServer::ReopenAccessLog once a log rotation has moved it away.
  std::string accessLogFile;

  // An already listening socket to serve (one handed over by systemd's socket activation)
  // instead of binding host and port; -1: none. The server takes it over.
  int listenDescriptor = -1;
  // Every connection starts with a PROXY header (version 1 or 2) from a trusted proxy, whose
  // client address then stands for the connection's; a connection from any other peer, or
  // without a valid header within the read time-out, is closed.
  bool proxyProtocol = false;
  // Balancers whose PROXY headers and X-Forwarded-For / X-Forwarded-Proto fields are believed:
  // "ADDRESS" or "ADDRESS/BITS", IPv4 or IPv6. From other peers those fields mean nothing.
  std::vector<std::string> trustedProxies;
  // A path (e.g. "/health") answered 200 "ok" while the server serves and 503 from the moment a
  // stop begins. With it set, a stop keeps accepting for the whole grace time, so that a
  // balancer polling it sees the 503 and drains the server before it closes.
  std::string healthPath;
  // "HOST:PORT" of a second listener answering GET /metrics in the Prometheus text format;
  // empty: none.
  std::string metricsListen;
};
