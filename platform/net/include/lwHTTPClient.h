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
  // be taken by the peer); the whole response head, interim (1xx) responses included, must
  // also arrive within it ("read timed out: response head not complete within 30 s").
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
  // The longest time one Execute may take, from its start to the last byte of the response
  // (connection, request and response together), however steadily bytes arrive; 0 (the
  // default) sets none. Past it: ReadTimeout (10), "the whole exchange took longer than 30 s".
  void SetTotalTimeout(std::chrono::milliseconds timeout);
  void SetBodyLimit(uint64_t bytes);

  // How responses are read, and what fails (ErrorCode, then the message's detail):
  //   - a status code outside 100 to 599, or more than 16 interim responses:
  //     MalformedResponse (12), "status code 600 is outside 100 to 599";
  //   - a chunk-size line (extensions included) or a trailer section over 64 KiB:
  //     FramingTooLarge (20), "a chunk-size line or the trailer section is over 65536 bytes";
  //   - a host name over 255 characters: InvalidAddress (1), before anything is sent.
  // Trailer fields of a chunked body are dropped: the response's fields are its head's.
  // The body's memory grows with what arrives, not with the length the head announces.
  // A kept connection is reused only when it is still open and holds no unread bytes. A GET
  // whose kept connection turns out closed before any answer goes once more over a new
  // connection; a POST is never sent a second time once its bytes went out.
  //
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
