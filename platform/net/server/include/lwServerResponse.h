// The answer a handler or plug-in builds for one request; the host sends it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwExport.h"

// Threads: belongs to one request, written on the worker thread that carries it.
class LW_API lwServerResponse {
 public:
  // The Content-Type of a response that sets none.
  static constexpr const char* kDefaultContentType = "text/html; charset=utf-8";

  int StatusCode = 200;  // the status line's code; the host adds its reason phrase
  std::string ContentType = kDefaultContentType;  // sent as Content-Type
  std::string Content;                            // sent as the body
  // Further header fields, e.g. {"Location", "/prg/next"}. The host adds Content-Type,
  // Content-Length, Connection, Server and Date itself; a field whose name or value holds CR or
  // LF, or that names one of those, is not sent.
  std::vector<std::pair<std::string, std::string>> Headers;

  // Sets the value of the first field in Headers named exactly `name`, or adds the field.
  void SetHeader(std::string_view name, std::string_view value);
};
