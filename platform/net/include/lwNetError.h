// The closed list of failures the networking classes report, with one message per entry.
#pragma once

#include <string>

#include "lwExport.h"

// ErrorCode() of the HTTP client and the TLS context is one of these (0 = no error).
// The numbers are part of the interface: new entries go at the end.
enum class lwNetError : int {
  None = 0,
  InvalidAddress = 1,      // the address could not be parsed or has no host
  UnsupportedScheme = 2,   // not http or https
  NameResolution = 3,      // the host name did not resolve (or not within the connect time-out)
  ConnectionRefused = 4,   // every address of the host refused the connection
  ConnectTimeout = 5,      // no connection (TCP and TLS) within the connect time-out
  ConnectFailed = 6,       // any other connect failure (unreachable network, ...)
  TlsSetup = 7,            // the TLS context is unusable (unknown selector, destroyed, ...)
  TlsHandshake = 8,        // TLS handshake or certificate verification failed
  SendFailed = 9,          // the request could not be written
  ReadTimeout = 10,        // the peer sent nothing within the read time-out
  ClosedEarly = 11,        // the peer closed the connection before the response was complete
  MalformedResponse = 12,  // the bytes received are not a valid HTTP response
  HeaderTooLarge = 13,     // the response header block is over the limit (64 KiB)
  BodyTooLarge = 14,       // the response body is over the body limit
  InvalidRequest = 15,     // a request field would break the request (CR or LF in it, ...)
  InvalidArgument = 16,    // a bad argument (unknown selector, unreadable file, bad port, ...)
  ReadFailed = 17,         // any other receive failure (connection reset, ...)
  NotConnected = 18,       // the socket is not connected
  LineTooLong = 19,        // a line from the peer (an FTP reply line) is over the line limit
  FramingTooLarge = 20,    // a chunk-size line or a chunked body's trailer section is over 64 KiB
  LocalFile = 21,          // a local file could not be opened, read, written or put in place
  ProxyFailed = 22,        // the proxy refused the request or the tunnel, or broke it
  RedirectRefused = 23,    // a redirect not followed: too many, to http from https, bad Location
};

// The errno-style code lwSocket reports for a host name that did not resolve (errno has none).
inline constexpr int lwHostNotFoundErrno = 11001;

// The fixed text of an entry, e.g. "connection refused". Never empty.
LW_API const char* lwNetErrorText(lwNetError error);
