// A request of any shape for lwHTTPClient::Send, and the result that carries its own error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwExport.h"
#include "lwHTTPResponse.h"
#include "lwRequestBody.h"

// Bytes moved so far in each direction, with the totals when they are known.
struct lwTransferProgress {
  uint64_t sent = 0;                    // request body bytes handed to the connection
  std::optional<uint64_t> sendTotal;    // the request body's length, when known
  uint64_t received = 0;  // body bytes as they came (before any decoding), resumed ones included
  std::optional<uint64_t> receiveTotal;  // the response body's length, when the server gave it
};

// Who the client says it is. Basic and Bearer go with the first request; Digest answers the
// server's 401 challenge (the request is sent once more, with the answer).
struct lwCredentials {
  // How the credentials are presented.
  enum class Scheme { Basic, Digest, Bearer };
  Scheme scheme = Scheme::Basic;  // Basic unless set
  std::string user;      // the user name, for Basic and Digest
  std::string password;  // the password, for Basic and Digest
  std::string token;           // Bearer
};

// Threads: a value; one request may be sent by several threads at once when its callbacks
// allow it (a file body is read by each send on its own).
struct LW_API lwClientRequest {
  std::string Method = "GET";  // any token: GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS, ...
  // Added to the request after the client's default fields (a field of the same name here
  // replaces a default one, and User-Agent or Accept the client's own). A value with CR, LF or
  // NUL, a name that is not a token, or a field the client writes itself from the body and
  // the connection (Host, Content-Length, Transfer-Encoding, Connection, Expect, TE, Upgrade,
  // Trailer, Keep-Alive, Proxy-Connection) is refused with InvalidRequest before anything is
  // sent.
  std::vector<std::pair<std::string, std::string>> Fields;
  std::optional<lwRequestBody> Body;  // none: a request without a body
  // "Expect: 100-continue" for a body of this many bytes or more (or of unknown length) over
  // HTTP/1.1, as curl does; the body goes on after a 100, or after ContinueWait without an
  // answer, and is not sent at all when the server answers first.
  uint64_t ExpectContinueFrom = 1 << 20;
  std::chrono::milliseconds ContinueWait{1000};  // how long the body waits for a 100

  // Where the body goes (one of them; none: into the response's Content, within the body
  // limit). The sink gets the bytes as they arrive and returns false to stop the transfer
  // (the call then fails with Cancelled); an exception from it stops it the same way.
  std::function<bool(std::string_view)> Sink;
  // A file: written beside it and renamed over it only when the body is whole. The body of an
  // error response (400 and above) never replaces the file: it is kept in the response's
  // Content instead (within the body limit), the file left as it was.
  std::string OutputFile;
  // With OutputFile: go on from the length of the file there (Range, and If-Range with the
  // validator the first response gave, kept with the file); a 200 starts again from zero, a
  // 416 for a file that is already whole is success.
  bool Resume = false;
  // A status of 400 or above fails the call with HttpStatus (the response is still given).
  bool FailOnError = false;

  // The answer's head, before its body goes to the sink or the file (not called for a
  // redirect that is followed or a 401 that is answered); false stops the transfer.
  std::function<bool(const lwHTTPResponse& head)> OnHead;
  // Called as bytes go either way; false stops the transfer (Cancelled).
  std::function<bool(const lwTransferProgress&)> Progress;

  std::optional<lwCredentials> Credentials;  // replaces the client's for this request
  // Credentials (and the client's Authorization) go only to the first address's origin; after
  // a redirect to another origin, only when this is set (curl's --location-trusted).
  bool CredentialsOnRedirect = false;
};

// Threads: a value.
struct LW_API lwClientResult {
  // The response (with an empty Content when the body went to a sink or a file); also there
  // with some errors (HttpStatus, and a failure after the head arrived: then the head only).
  std::unique_ptr<lwHTTPResponse> Response;
  int ErrorCode = 0;  // an lwNetError number, 0 on success
  std::string ErrorMessage;  // what failed, in words; empty on success
  std::string ErrorSource;   // the step that failed, as lwHTTPClient::ErrorSource() names it
  // For a resumed download: the byte the body started at (0 when it started from the start).
  uint64_t ResumedFrom = 0;
  // With the client's LogResponse on: as lwHTTPClient::Log() shows it.
  std::string Log;

  explicit operator bool() const { return ErrorCode == 0; }  // true on success
};
