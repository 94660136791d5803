/*
 * Sends one hand-built HTTP request over a shared socket. send() checks the method, target and
 * host, lwBuildRequest turns them into bytes, and SendOver writes those to the connection. Errors
 * and byte counts are kept in the socket's state, so the error getters read them from there and
 * give fixed answers when there is no socket.
 */
#include "lwHTTPRequest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <boost/beast/http/verb.hpp>

#include "lwRequestBuilder.h"
#include "lwImplAccess.h"
#include "lwSocketImpl.h"

using namespace lw::detail;

namespace {

// Also what ErrorSource() answers without a socket, when there is nowhere to store an error.
constexpr const char* kSource = "lwHTTPRequest::send";

// Bytes that would end a request line or field early, or split the request line.
bool HasLineBreak(std::string_view text) {
  // The explicit length 3 is needed: without it the view would end at the NUL and hold only CR and
  // LF.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsTargetSafe(std::string_view target) {
  // With a signed char, bytes from 0x80 up would be negative, pass the c <= 0x20 test and be
  // refused.
  return !target.empty() && std::none_of(target.begin(), target.end(),
                                         [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

// An HTTP method is a token (RFC 9110, section 5.6.2).
bool IsToken(std::string_view text) {
  static constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || kTokenSymbols.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Writes the request's bytes over the socket's connection; the bytes sent, or -1 with the
// socket's error set.
int64_t SendOver(lw::detail::ImplAccess::SocketImpl& socket, const std::string& wire) {
  const std::string step = std::string(kSource) + ": send to " + socket.Peer();
  if (!socket.IsConnected()) {
    socket.Fail(lwFail(lwNetError::NotConnected, "connect the socket first"), step);
    return -1;
  }
  socket.connection->SetWriteTimeout(socket.sendTimeout);
  error_code ec;
  const size_t sent = socket.connection->WriteAll(wire, ec);
  // Counted before the error check, since a failed write may still have sent part of the bytes.
  socket.bytesSent += static_cast<int64_t>(sent);
  if (ec) {
    const std::string detail = ec == beast::error::timeout
                                   ? "not sent within " + lwDurationText(socket.sendTimeout)
                                   : ec.message();
    socket.Fail(lwFail(lwNetError::SendFailed, detail, ec), step);
    return -1;
  }
  return static_cast<int64_t>(sent);
}

}  // namespace

lwHTTPRequest::lwHTTPRequest(std::shared_ptr<lwSocket> socket) : socket_(std::move(socket)) {}

void lwHTTPRequest::KeepAlive(bool keepAlive) { keepAlive_ = keepAlive; }
void lwHTTPRequest::Host(std::string_view host) { host_ = host; }
void lwHTTPRequest::Path(std::string_view path) { path_ = path; }

int64_t lwHTTPRequest::send() {
  if (!socket_) return -1;  // ErrorCode() reports the missing socket
  auto& socket = lw::detail::ImplAccess::Of(*socket_);
  socket.error.Clear();
  const std::string source = kSource;

  // The checks run before anything is written, so a refused request puts no bytes on the
  // connection.
  const auto refuse = [&](const std::string& why) {
    socket.Fail(lwFail(lwNetError::InvalidRequest, why), source);
    return -1;
  };
  if (!IsToken(Command)) return refuse("the command is not an HTTP method name");
  if (!IsTargetSafe(path_))
    return refuse("the path is empty or contains spaces or control characters");
  if (HasLineBreak(host_)) return refuse("the host contains a line break");

  try {
    // Without a Host of its own, the request names the host the socket connected to.
    std::string host = host_;
    // A socket connected to port 8080 of h gives "h:8080"; port 80 gives plain "h". A host set by
    // the caller goes out as it is, with no port added.
    if (host.empty()) {
      host = socket.remoteName;
      if (socket.remotePort != 80) host += ":" + std::to_string(socket.remotePort);
    }
    lwRequestParts parts;
    parts.method = Command;
    parts.target = path_;
    parts.host = host;
    parts.form = Content ? &*Content : nullptr;
    parts.keepAlive = keepAlive_;
    const std::string wire = lwBuildRequest(parts);
    // A response to HEAD has no body even when it states a length, so Recv passes this flag to the
    // reader. The match is case-sensitive, and each send that gets this far overwrites the flag.
    socket.sentHead = boost::beast::http::string_to_verb(Command) == boost::beast::http::verb::head;
    return SendOver(socket, wire);
  } catch (const std::exception& e) {
    // lwBuildRequest can throw as well, so this may report a request of which no byte was sent.
    socket.Fail(lwFail(lwNetError::SendFailed, e.what()), source);
    return -1;
  }
}

int lwHTTPRequest::ErrorCode() const {
  return socket_ ? socket_->ErrorCode() : ENOTCONN;
}
std::string lwHTTPRequest::ErrorMessage() const {
  return socket_ ? socket_->ErrorMessage() : "not connected: the request was made without a socket";
}
std::string lwHTTPRequest::ErrorSource() const {
  return socket_ ? socket_->ErrorSource() : kSource;
}
