// An absolute address (http://host:port/path?query) as the HTTP client takes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lwExport.h"

// Threads: a value, like a standard string: const calls on one address may run on several
// threads at once; a change (SetVar, assignment) needs the address to itself. Copies are
// independent.
class LW_API lwURI {
 public:
  // Parses an absolute address. For http, https, ws, wss and ftp a backslash in the authority
  // or path counts as a slash, as browsers treat it ("http:\\host\page" is http://host/page).
  // An address that does not parse, or has no host, gives an object with IsValid() false.
  explicit lwURI(std::string_view address);
  // Copies are independent values.
  lwURI(const lwURI& other);
  lwURI& operator=(const lwURI& other);  // see the copy constructor
  // A moved-from address is not valid.
  lwURI(lwURI&& other) noexcept;
  lwURI& operator=(lwURI&& other) noexcept;  // see the move constructor
  ~lwURI();

  // Whether the address parsed and has a host.
  bool IsValid() const;
  // Why the address is not valid (empty when it is). Never contains credentials.
  std::string InvalidReason() const;

  // Adds name=value to the query, both percent-encoded (every byte but A-Z a-z 0-9 - . _ ~).
  // False when the address is not valid.
  bool SetVar(std::string_view name, std::string_view value);

  std::string Scheme() const;  // lower case: "http"
  // The host to connect to: a name as decoded, or an IP address (IPv6 without brackets).
  std::string Host() const;
  // The port in the address, else the scheme's default (http/ws 80, https/wss 443, ftp 21);
  // 0 when neither is known.
  uint16_t Port() const;
  bool HasExplicitPort() const;  // whether the address names its port
  // The Host header for this address: host (IPv6 in brackets) and ":port" unless the port is
  // the scheme's default.
  std::string HostHeader() const;
  // The request target: path (at least "/") and "?query" when there is one; no fragment.
  std::string Target() const;
  bool HasUserInfo() const;  // whether the address carries "user[:password]@"

  // The address as parsed and normalised (credentials included: never for logs).
  std::string ToString() const;
  // The address for messages and logs: any user info replaced by "***".
  std::string Redacted() const;

  // The default port of a scheme (lower case), 0 when unknown.
  static uint16_t DefaultPort(std::string_view scheme);

 private:
  struct LW_LOCAL Impl;
  std::unique_ptr<Impl> impl_;
};
