// The pages the fetchdemo tests fetch, and the rows fetchdemo must write above the viewer for
// each, written out in full: every mode (piped, headless, terminal) checks the same rows.
#pragma once

#include <string>
#include <vector>

namespace fetchdemo_test {

inline const std::string kHeading = "Method 1: using higher level lwHTTPClient class";

// The sandbox site's /cookies page.
inline const std::string kCookiesBody =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Cookies</title></head>\n"
    "<body>\n<p>Two cookies: session and theme.</p>\n</body></html>\n";
inline const std::vector<std::string> kCookiesRows = {
    kHeading,
    "executing HTTP request...",
    "received      : 401 bytes",
    "start line    : HTTP/1.1 200 OK",
    "content type  : text/html; charset=utf-8",
    "content length:        141",
    "last modified : Wed, 21 Oct 2015 07:28:00 GMT",
    "",
    "This is the response content...",
};

// A plain-text page of 100 numbered lines, long enough to page through in the viewer, served
// by a canned responder: no Last-Modified.
inline std::string LongBody() {
  std::string body;
  for (int i = 1; i <= 100; ++i) body += "line " + std::to_string(i) + "\n";
  return body;
}
inline std::string LongPageReply() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(LongBody().size()) + "\r\nConnection: close\r\n\r\n" + LongBody();
}
inline const std::vector<std::string> kLongPageRows = {
    kHeading,
    "executing HTTP request...",
    "received      : 877 bytes",
    "start line    : HTTP/1.1 200 OK",
    "content type  : text/plain",
    "content length:        792",
    "last modified : NIL",
    "",
    "This is the response content...",
};

}  // namespace fetchdemo_test
