/*
 * Reads one HTTP response from a shared socket and answers questions about its header fields.
 * Recv() hands the connection and this object to lwResponseReader, then books the bytes read and
 * any failure on the socket, where the error getters look them up. The field getters work only on
 * fields_: Header() is the general lookup the simpler ones build on, while GetCookie() walks the
 * fields itself.
 */
#include "lwHTTPResponse.h"

#include <boost/beast/core/string.hpp>
#include <cerrno>
#include <charconv>
#include <new>

#include "lwResponseReader.h"
#include "lwSocket.h"
#include "lwImplAccess.h"
#include "lwSocketImpl.h"

using namespace lw::detail;

namespace {

constexpr const char* kSource = "lwHTTPResponse::Recv";

// Strips only spaces and tabs, the whitespace HTTP allows around a field value. The result points
// into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The "name=value" part of a Set-Cookie value, without its attributes.
std::pair<std::string_view, std::string_view> CookiePair(std::string_view setCookie) {
  // "id=7; Path=/" gives {"id", "7"}. Only the first equals sign splits, so "a=b=c" gives {"a",
  // "b=c"}; without one, "abc" becomes the value of a cookie with an empty name.
  const std::string_view pair = Trim(setCookie.substr(0, setCookie.find(';')));
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return {std::string_view(), pair};
  return {Trim(pair.substr(0, equals)), Trim(pair.substr(equals + 1))};
}

}  // namespace

lwHTTPResponse::lwHTTPResponse(std::shared_ptr<lwSocket> socket)
    : socket_(std::move(socket)), madeForSocket_(true) {}

bool lwHTTPResponse::Recv() {
  if (!socket_) return false;  // ErrorCode() reports the missing socket
  auto& socket = lw::detail::ImplAccess::Of(*socket_);
  socket.error.Clear();
  const std::string step = std::string(kSource) + ": read response from " + socket.Peer();
  if (!socket.IsConnected()) {
    socket.Fail(lwFail(lwNetError::NotConnected, "connect the socket first"), step);
    return false;
  }
  // BytesRead() is a running total for the connection, so only the growth since this point is
  // added to the socket's count. Each way out of the try block calls countReceived once, so a
  // failed read is counted too.
  const uint64_t before = socket.connection->BytesRead();
  const auto countReceived = [&] {
    socket.bytesReceived += static_cast<int64_t>(socket.connection->BytesRead() - before);
  };
  try {
    socket.connection->SetReadTimeout(socket.recvTimeout);
    const lwReadLimits limits{kDefaultHeaderLimit, kDefaultBodyLimit, socket.recvTimeout,
                              socket.sentHead};
    const auto result = lwResponseReader::Read(*socket.connection, socket.received, limits, *this);
    countReceived();
    if (result.failure) {
      socket.Fail(result.failure, step);
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to stay first, or running out of
    // memory would be reported as a malformed response.
    countReceived();
    socket.Fail(lwFail(lwNetError::ReadFailed, "out of memory"), step);
  } catch (const std::exception& e) {
    countReceived();
    socket.Fail(lwFail(lwNetError::MalformedResponse, e.what()), step);
  }
  return false;
}

int lwHTTPResponse::ErrorCode() const {
  if (socket_) return socket_->ErrorCode();
  // Without a socket, this flag tells a response that was meant to have one, which is an error,
  // from one that was not, which reports none.
  return madeForSocket_ ? ENOTCONN : 0;
}
std::string lwHTTPResponse::ErrorMessage() const {
  if (socket_) return socket_->ErrorMessage();
  return madeForSocket_ ? "not connected: the response was made without a socket" : "";
}
std::string lwHTTPResponse::ErrorSource() const {
  if (socket_) return socket_->ErrorSource();
  return madeForSocket_ ? kSource : "";
}

// Field names match without regard to case. Repeated fields are joined in order, so "a" and "b"
// give "a, b"; no match gives nullopt, which differs from a field that is present but empty.
std::optional<std::string> lwHTTPResponse::Header(std::string_view name) const {
  std::optional<std::string> joined;
  for (const auto& [fieldName, value] : fields_) {
    if (!beast::iequals(fieldName, name)) continue;
    if (joined)
      *joined += ", " + value;
    else
      joined = value;
  }
  return joined;
}

std::string lwHTTPResponse::ContentType() const { return Header("Content-Type").value_or(""); }

std::optional<int64_t> lwHTTPResponse::ContentLength() const {
  // The field may be a list of one length repeated ("2, 2"), which frames the body as that
  // length; a list of different lengths frames nothing.
  const auto value = Header("Content-Length");
  if (!value) return std::nullopt;
  std::optional<int64_t> length;
  std::string_view rest = *value;
  // "2, 2" passes twice with 2 and gives 2, while "2, 3" fails on the second item. An empty value
  // skips the loop and gives nullopt.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    int64_t number = 0;
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "12x". A number too large for int64_t sets ec and is refused as well.
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), number);
    if (item.empty() || ec != std::errc() || end != item.data() + item.size() || number < 0 ||
        (length && *length != number))
      return std::nullopt;
    length = number;
  }
  return length;
}

std::optional<std::string> lwHTTPResponse::LastModified() const { return Header("Last-Modified"); }

// With a name, gives that cookie's value, matching the case exactly. Without one, joins all the
// pairs in order as "a=1; b=2", keeping repeated names. Header() would not do here: it joins with
// commas, which may also occur inside an Expires attribute.
std::optional<std::string> lwHTTPResponse::GetCookie(std::optional<std::string_view> name) const {
  std::optional<std::string> found;
  for (const auto& [fieldName, value] : fields_) {
    if (!beast::iequals(fieldName, "Set-Cookie")) continue;
    const auto [cookieName, cookieValue] = CookiePair(value);
    if (name) {
      if (cookieName == *name) found = std::string(cookieValue);  // the last one set wins
      continue;
    }
    std::string pair = cookieName.empty()
                           ? std::string(cookieValue)
                           : std::string(cookieName) + "=" + std::string(cookieValue);
    if (found)
      *found += "; " + pair;
    else
      found = std::move(pair);
  }
  return found;
}
