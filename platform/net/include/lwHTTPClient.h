// A synchronous HTTP/1.1 client (http and https) that keeps its connection between requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lwDefaults.h"
#include "lwExport.h"
#include "lwForm.h"
#include "lwHTTPResponse.h"
#include "lwURI.h"

class lwSSLContext;

class LW_API lwHTTPClient {
 public:
  // Connect time-out: from the start of name resolution to a ready connection (TLS included).
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout = lw::kDefaultConnectTimeout;
  // Read time-out: the longest wait for the next bytes of a response (and for the request to
  // be taken by the peer).
  static constexpr std::chrono::milliseconds kDefaultReadTimeout = lw::kDefaultIoTimeout;
  static constexpr uint64_t kDefaultBodyLimit = lw::kDefaultBodyLimit;  // 1 GiB
  static constexpr uint32_t kHeaderLimit = lw::kDefaultHeaderLimit;     // response head, 64 KiB

  lwHTTPClient();
  ~lwHTTPClient();
  lwHTTPClient(const lwHTTPClient&) = delete;
  lwHTTPClient& operator=(const lwHTTPClient&) = delete;

  // When true, Log() holds the request line and the response head of the last Execute.
  bool LogResponse = false;
  // "> GET /path HTTP/1.1" then "< " and each line of the response head. Cookie values are
  // shown as "***"; credentials from the address never appear.
  std::string Log() const;

  // The TLS configuration for https; nullptr (the default) means a verifying default one.
  void SetSSLContext(std::shared_ptr<lwSSLContext> context);
  void SetConnectTimeout(std::chrono::milliseconds timeout);
  void SetReadTimeout(std::chrono::milliseconds timeout);
  void SetBodyLimit(uint64_t bytes);

  // GET. Returns the whole response (any status, redirects not followed) or nullptr.
  std::unique_ptr<lwHTTPResponse> Execute(const std::string& address);
  std::unique_ptr<lwHTTPResponse> Execute(const lwURI& address);
  // POST of a url-encoded form.
  std::unique_ptr<lwHTTPResponse> Execute(const std::string& address, std::nullopt_t,
                                          const lwForm& form);
  std::unique_ptr<lwHTTPResponse> Execute(const lwURI& address, std::nullopt_t, const lwForm& form);

  // The last call's failure: an lwNetError number (0 = none), its text with the peer's or
  // the OS's own words, and the step with its origin ("lwHTTPClient::Execute: connect to
  // 127.0.0.1:8080").
  int ErrorCode() const;
  std::string ErrorMessage() const;
  std::string ErrorSource() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
