// One HTTP response as received: start line, header fields and the whole body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwExport.h"

class lwSocket;
namespace lw::detail {
class lwResponseReader;
}

// Threads: a received response is a value: const reads may run on several threads at once.
// Recv() on a socket is made by the one thread that uses the socket.
class LW_API lwHTTPResponse {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  int StatusCode = 0;
  // As delivered, e.g. "HTTP/1.1 200 OK". HTTP/2 has no start line and no reason phrase; its
  // responses read as curl shows them: "HTTP/2 200".
  std::string StartLine;
  std::string Version;        // the HTTP version that answered: "1.0", "1.1" or "2"
  int64_t BytesReceived = 0;  // the response's bytes on the wire: head and body with framing
  std::string Content;        // the body, decoded from chunked framing if it was chunked
  // The body's length as it came, before its Content-Encoding was undone (the client does
  // that when asked to, lwHTTPClient::SetAcceptEncoding); Content's length when it was not.
  int64_t EncodedLength = 0;
  // The address that gave this response (from lwHTTPClient): after redirects, the last one;
  // user info shown as "***".
  std::string FinalAddress;

  lwHTTPResponse() = default;
  // A response to be read from a connected socket with Recv().
  explicit lwHTTPResponse(std::shared_ptr<lwSocket> socket);

  // Reads one whole response from the socket given to the constructor, with the same limits
  // and rules as the HTTP client (64 KiB header block, 1 GiB body, 64 KiB per chunk-size line
  // or trailer section, status 100 to 599, at most 16 interim responses, trailers dropped) and
  // the socket's receive time-out, within which the whole head must also arrive. The socket's
  // BytesReceived() counts what arrived, also when the read fails.
  // False on failure, with the error on the socket (ErrorCode(), ErrorText()).
  bool Recv();

  // The last Recv's failure, as the socket holds it (errno-style code, message, step). A
  // response made for a socket without one reports ENOTCONN; one from lwHTTPClient, 0.
  int ErrorCode() const;
  std::string ErrorMessage() const;
  std::string ErrorSource() const;

  std::string ContentType() const;                  // empty when there is none
  // Absent without a Content-Length field, or when it is not one length; a list of one length
  // repeated ("2, 2") is that length, as it frames the body.
  std::optional<int64_t> ContentLength() const;
  std::optional<std::string> LastModified() const;  // the field's text as sent
  // Without a name: every cookie the response sets, "name=value; name2=value2" in order,
  // attributes dropped. With a name: that cookie's value (the last one set). Absent when none.
  std::optional<std::string> GetCookie(std::optional<std::string_view> name = std::nullopt) const;
  // A header field's value (name compared without case); several fields of one name are
  // joined with ", ". Absent when the response has none.
  std::optional<std::string> Header(std::string_view name) const;
  // Every header field as delivered, in order.
  const Fields& HeaderFields() const { return fields_; }

 private:
  friend class lw::detail::lwResponseReader;
  Fields fields_;
  std::shared_ptr<lwSocket> socket_;
  bool madeForSocket_ = false;
};
