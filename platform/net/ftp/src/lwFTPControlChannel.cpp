// Commands and replies on the FTP control connection.
#include "lwFTPControlChannel.h"

#include "lwFTPProgress.h"

namespace lw::detail {

// Send writes one command line, ReadReply feeds lines from the reader to the parser until a reply
// is whole, and Command does the two in turn. The reporter hears of a command only after it has
// been written, and of a reply only once it is complete. The reader is built on connection_, so
// connection_ has to stay declared before it.
lwFTPControlChannel::lwFTPControlChannel(asio::io_context& context, Reporter report,
                                         size_t lineLimit, size_t linesLimit)
    : connection_(context), lines_(connection_, lineLimit), parser_(linesLimit),
      report_(std::move(report)) {}

void lwFTPControlChannel::SetTimeouts(std::chrono::milliseconds receive,
                                      std::chrono::milliseconds send) {
  // Kept here too, because the ReadReply without a deadline counts its own from this value.
  receiveTimeout_ = receive;
  connection_.SetReadTimeout(receive);
  connection_.SetWriteTimeout(send);
}

lwFailure lwFTPControlChannel::StartTls(asio::ssl::context& context, const std::string& host,
                                        const lwDeadline& deadline) {
  lines_.Discard();
  return connection_.StartTls(context, host, deadline);
}

lwFailure lwFTPControlChannel::Send(const std::string& line, const std::string& shown) {
  // The length 3 keeps the NUL in the search set, as a string built from the bare literal would
  // end before it. A line break inside the line would reach the server as the end of one command
  // and the start of another.
  if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return lwFail(lwNetError::InvalidArgument, "a line break or NUL in \"" +
                                                   (shown.empty() ? line : shown) + "\"");
  if (!connection_.IsOpen()) return lwFail(lwNetError::NotConnected, "not connected");
  error_code ec;
  connection_.WriteAll(line + "\r\n", ec);
  if (ec) {
    if (ec == beast::error::timeout)
      return lwFail(lwNetError::SendFailed,
                    "not taken within " + lwDurationText(connection_.WriteTimeout()), ec);
    return lwFail(lwNetError::SendFailed, ec.message(), ec);
  }
  report_(lwFTPProgress::kCommandSent, shown.empty() ? line : shown);
  return {};
}

lwFailure lwFTPControlChannel::ReadReply(lwFTPReply& reply) {
  return ReadReply(reply, lwDeadline::After(receiveTimeout_));
}

lwFailure lwFTPControlChannel::ReadReply(lwFTPReply& reply, const lwDeadline& deadline) {
  if (!connection_.IsOpen()) return lwFail(lwNetError::NotConnected, "not connected");
  std::string line;
  for (;;) {
    // Every line shares the one deadline, so a long reply that trickles in gets no extra time per
    // line.
    if (auto failure = lines_.ReadLine(line, deadline)) return failure;
    switch (parser_.Feed(line)) {
      case lwFTPReplyParser::Step::NeedMore:
        continue;
      case lwFTPReplyParser::Step::Complete:
        reply = parser_.Take();
        report_(lwFTPProgress::kReplyReceived, reply.FirstLine());
        return {};
      case lwFTPReplyParser::Step::Malformed:
      case lwFTPReplyParser::Step::TooManyLines:
        return lwFail(lwNetError::MalformedResponse, parser_.Problem());
    }
  }
}

lwFailure lwFTPControlChannel::Command(const std::string& line, lwFTPReply& reply,
                                       const std::string& shown) {
  // After a failed send no reply is awaited, and reply keeps its old content.
  if (auto failure = Send(line, shown)) return failure;
  return ReadReply(reply);
}

}  // namespace lw::detail
