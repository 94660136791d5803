// The control connection of an FTP session: commands out, replies in (whole, within the
// receive time-out, with the line and line-count limits), TLS on it after AUTH TLS, and a
// progress report for every command and reply.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lwConnection.h"
#include "lwFTPReply.h"
#include "lwFTPReplyParser.h"
#include "lwLineReader.h"

namespace lw::detail {

class lwFTPControlChannel {
 public:
  using Reporter = std::function<void(int code, const std::string& value)>;

  lwFTPControlChannel(asio::io_context& context, Reporter report, size_t lineLimit,
                      size_t linesLimit);

  lwConnection& Connection() { return connection_; }
  void SetTimeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send);

  // TLS on the connection (implicit FTPS, or after a 234 reply to AUTH TLS). Bytes the server
  // sent before the handshake are dropped: they did not come through TLS.
  lwFailure StartTls(asio::ssl::context& context, const std::string& host,
                     const lwDeadline& deadline);

  // Sends "command" or "command argument". `shown` replaces the line in progress reports (for
  // the password). A CR, LF or NUL in the line is refused before anything is sent.
  lwFailure Send(const std::string& line, const std::string& shown = {});
  // Reads one whole reply, which must arrive by the deadline (default: the receive time-out
  // from now).
  lwFailure ReadReply(lwFTPReply& reply);
  lwFailure ReadReply(lwFTPReply& reply, const lwDeadline& deadline);
  // Send, then ReadReply.
  lwFailure Command(const std::string& line, lwFTPReply& reply, const std::string& shown = {});

  void Close() { connection_.Close(); }
  bool IsOpen() const { return connection_.IsOpen(); }

 private:
  lwConnection connection_;
  lwLineReader lines_;
  lwFTPReplyParser parser_;
  Reporter report_;
  std::chrono::milliseconds receiveTimeout_ = kDefaultIoTimeout;
};

}  // namespace lw::detail
