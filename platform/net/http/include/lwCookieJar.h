// Cookies kept between requests, as RFC 6265 stores and returns them, for lwHTTPClient (opt-in:
// a client has no jar until one is set; several clients may share one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lwExport.h"

class lwURI;

// Threads: every call may run on several threads at once (the jar holds a lock).
//
// What is stored: host-only and domain cookies (a Domain that is a public suffix by the
// system's public-suffix list, read through libpsl, is refused unless it is the host itself),
// Path (else the default path of the request), Secure (sent over https only, and not set from
// http), HttpOnly, Expires and Max-Age (Max-Age wins; a time in the past removes the cookie),
// SameSite as sent. Bounds: a cookie whose name and value are over kCookieBytes is refused; past
// kPerDomain cookies for one domain, or kCookies in all, the least recently used go first.
class LW_API lwCookieJar {
 public:
  static constexpr size_t kCookieBytes = 4096;  // the most a cookie's name and value take
  static constexpr size_t kPerDomain = 50;      // the most cookies kept for one domain
  static constexpr size_t kCookies = 3000;      // the most cookies kept in all

  // One stored cookie, as Cookies() lists it.
  struct Cookie {
    std::string name;    // the cookie's name, as the server sent it
    std::string value;   // its value, as sent
    std::string domain;  // lower case, without a leading dot
    std::string path;      // the path it is sent for (and below)
    bool hostOnly = true;  // sent to its domain only, not to subdomains (no Domain attribute)
    bool secure = false;   // sent over https only
    bool httpOnly = false; // marked HttpOnly by the server
    std::string sameSite;  // "Strict", "Lax", "None" or empty, as sent
    int64_t expires = 0;   // seconds since 1970; 0 for a session cookie
  };

  lwCookieJar();
  ~lwCookieJar();
  lwCookieJar(const lwCookieJar&) = delete;
  lwCookieJar& operator=(const lwCookieJar&) = delete;

  // Takes one Set-Cookie value that a response from the address carried. False when the
  // cookie was refused (malformed, too large, for another domain or a public suffix).
  bool SetCookie(const lwURI& from, std::string_view setCookie);
  // The Cookie field for a request to the address ("a=1; b=2", longer paths first), empty
  // when no cookie applies.
  std::string CookieHeader(const lwURI& to);

  // Reads a cookie file as curl writes it (-c; "# Netscape HTTP Cookie File", seven fields
  // separated by tabs, "#HttpOnly_" before the domain of an HttpOnly cookie) and adds its
  // cookies, within the same bounds. False, with the reason in *error, when it cannot be read.
  // Malformed lines are skipped.
  bool Load(const std::string& path, std::string* error = nullptr);
  // Writes every unexpired cookie in that format (session cookies with 0 as their expiry, as
  // curl does; SameSite has no column there and is not kept): to a file beside the path,
  // renamed over it when complete.
  bool Save(const std::string& path, std::string* error = nullptr) const;

  std::vector<Cookie> Cookies() const;  // the unexpired ones
  size_t Size() const;  // how many unexpired cookies are stored
  void Clear();         // removes every cookie

 private:
  struct LW_LOCAL Impl;
  std::unique_ptr<Impl> impl_;
};
