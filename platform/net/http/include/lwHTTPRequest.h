// A hand-built HTTP/1.1 request written over a connected lwSocket.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lwExport.h"
#include "lwForm.h"

class lwSocket;

// Threads: used by one thread at a time, the thread that uses its socket.
class LW_API lwHTTPRequest {
 public:
  explicit lwHTTPRequest(std::shared_ptr<lwSocket> socket);

  std::string Command = "GET";
  // A form here is sent as the url-encoded body, with its Content-Type and Content-Length.
  std::optional<lwForm> Content;

  // Off sends "Connection: close"; on (the default) leaves HTTP/1.1's persistent connection.
  void KeepAlive(bool keepAlive);
  // The Host field exactly as given (e.g. "localhost:80").
  void Host(std::string_view host);
  // The request target, "/" when not set.
  void Path(std::string_view path);

  // Writes the request; returns the bytes sent, or -1 with the error on the socket (a value
  // with CR or LF, or a command that is not a token, is refused with EINVAL).
  int64_t send();

  // The last failure, as the socket holds it (errno-style code, message, step). A request made
  // without a socket reports ENOTCONN.
  int ErrorCode() const;
  std::string ErrorMessage() const;
  std::string ErrorSource() const;

 private:
  std::shared_ptr<lwSocket> socket_;
  bool keepAlive_ = true;
  std::string host_;
  std::string path_ = "/";
};
