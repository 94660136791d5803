// The closed list of failures the networking classes report, with one message per entry, and
// what ErrorCode() means on each class.
//
// Every class that can fail keeps a triple: ErrorCode() (0 = the last call succeeded),
// ErrorMessage() (the code's text and the peer's or the system's own words) and ErrorSource()
// (the call and the step, "lwFTPClient::PutFile: STOR"). The codes follow one of two schemes,
// fixed per class, so a caller knows from the class alone which one it reads:
//
//   lwNetError (1 to 99, below):
//     lwHTTPClient, lwSSLContext, lwWebSocket, lwWebServer, lwSettingsFile;
//     lwFTPClient too, for a failure of its own or of the connection; a command the server
//     refused leaves the reply's code instead (400 to 599), so for lwFTPClient a code below 100
//     is an lwNetError and one from 400 up a server reply.
//   errno (as <cerrno> names them: ECONNREFUSED, ETIMEDOUT, EINVAL, ...):
//     lwSocket and the hand-built messages on it, lwHTTPRequest and lwHTTPResponse, which
//     report their socket's error; a host name that did not resolve, which errno has no number
//     for, gives lwHostNotFoundErrno (11001). lwSocket::ErrorText(code) is the text of one.
//
// The progress codes of lwFTPClient's callback (12000 and up) are not error codes.
#pragma once

#include <string>

#include "lwExport.h"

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
  Cancelled = 24,          // the caller's callback (sink, progress, producer) stopped the transfer
  HttpStatus = 25,         // the server answered with an error status (400 or above) where
                           // the caller asked for that to fail (lwhttp -f)
};

// The errno-style code lwSocket reports for a host name that did not resolve (errno has none).
inline constexpr int lwHostNotFoundErrno = 11001;

// The fixed text of an entry, e.g. "connection refused". Never empty.
LW_API const char* lwNetErrorText(lwNetError error);
