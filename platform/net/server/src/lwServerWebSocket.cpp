// The server WebSocket handle: each copy's error triple, and the calls handed to the shared
// channel of the connection.
#include "lwServerWebSocket.h"

#include <algorithm>

#include "lwErrorState.h"
#include "lwWebSocketChannel.h"

using lw::detail::lwFailure;

// Without a channel Recv, Send and Close fail with NotConnected, and the queries answer false,
// empty or nullopt.
lwServerWebSocket::lwServerWebSocket() = default;
lwServerWebSocket::lwServerWebSocket(std::shared_ptr<lw::detail::WebSocketChannel> channel)
    : channel_(std::move(channel)) {}
// Only the channel is shared with `other`: a failure or opcode recorded there does not come along.
lwServerWebSocket::lwServerWebSocket(const lwServerWebSocket& other) : channel_(other.channel_) {}

lwServerWebSocket& lwServerWebSocket::operator=(const lwServerWebSocket& other) {
  // Assigning a handle to itself must not wipe its own opcode and error triple below.
  if (this == &other) return *this;
  channel_ = other.channel_;
  opCode_.reset();
  Failed(0, {}, {});
  return *this;
}

lwServerWebSocket::~lwServerWebSocket() = default;

// Always returns false, so a caller can record a failure and return it in one statement. Code 0
// with an empty `call` clears the triple. With call "Send" and no channel the source reads
// "lwServerWebSocket::Send: ", the address being empty.
bool lwServerWebSocket::Failed(int code, const std::string& message, const std::string& call) {
  errorCode_ = code;
  errorMessage_ = message;
  errorSource_ = call.empty() ? std::string() : "lwServerWebSocket::" + call + ": " + RemoteAddress();
  return false;
}

namespace {

// Sets the triple of `socket` from a failure through its Failed(); true when there was none.
template <class Fail>
bool Report(const lwFailure& failure, Fail&& fail) {
  // Success leaves the triple as it is, so each caller clears it before asking the channel.
  if (!failure) return true;
  return fail(static_cast<int>(failure.error), lw::detail::lwComposeMessage(failure.error, failure.detail));
}

}  // namespace

std::optional<std::string> lwServerWebSocket::Recv() { return Receive(std::nullopt); }

std::optional<std::string> lwServerWebSocket::Recv(std::chrono::milliseconds wait) {
  // A negative wait counts as zero: -5 ms becomes 0 ms, which still differs from the nullopt of
  // the Recv without a limit.
  return Receive(std::max(wait, std::chrono::milliseconds(0)));
}

std::optional<std::string> lwServerWebSocket::Receive(std::optional<std::chrono::milliseconds> wait) {
  Failed(0, {}, {});
  // Reset first, so that after a Recv without a message OpCode() does not describe an earlier one.
  opCode_.reset();
  if (!channel_) {
    Failed(static_cast<int>(lwNetError::NotConnected), "no connection", "Recv");
    return std::nullopt;
  }
  std::optional<lw::detail::WebSocketChannel::Message> message;
  if (!Report(channel_->Receive(wait, message),
              [&](int code, const std::string& text) { return Failed(code, text, "Recv"); }))
    return std::nullopt;
  // No failure and yet no message: the error code stays 0, which is how a caller tells this from a
  // failed Recv.
  if (!message) return std::nullopt;
  opCode_ = message->opcode;
  return std::move(message->data);
}

std::optional<int> lwServerWebSocket::OpCode() const { return opCode_; }

bool lwServerWebSocket::Send(std::string_view data, int opcode) {
  Failed(0, {}, {});
  // Checked before the channel, so opcode 3 on an empty handle gives InvalidArgument, not
  // NotConnected.
  if (opcode != kText && opcode != kBinary)
    return Failed(static_cast<int>(lwNetError::InvalidArgument), "a message is text (1) or binary (2)", "Send");
  if (!channel_) return Failed(static_cast<int>(lwNetError::NotConnected), "no connection", "Send");
  return Report(channel_->Send(data, opcode == kText),
                [&](int code, const std::string& text) { return Failed(code, text, "Send"); });
}

bool lwServerWebSocket::Close(int code, std::string_view reason) {
  Failed(0, {}, {});
  if (!channel_) return Failed(static_cast<int>(lwNetError::NotConnected), "no connection", "Close");
  // `failed` is the error code for the triple; `code` is the close code handed to the channel.
  return Report(channel_->Close(code, reason),
                [&](int failed, const std::string& text) { return Failed(failed, text, "Close"); });
}

// This and the queries below leave the error triple untouched, so they may be called between a
// failure and reading it.
bool lwServerWebSocket::IsOpen() const { return channel_ && channel_->IsOpen(); }
bool lwServerWebSocket::IsCompressed() const { return channel_ && channel_->Compressed(); }
std::string lwServerWebSocket::RemoteAddress() const { return channel_ ? channel_->Remote() : std::string(); }
std::optional<int> lwServerWebSocket::CloseCode() const {
  return channel_ ? channel_->CloseCode() : std::nullopt;
}

// Holds the outcome of the last Recv, Send or Close on this handle; the next one clears it.
int lwServerWebSocket::ErrorCode() const { return errorCode_; }
std::string lwServerWebSocket::ErrorMessage() const { return errorMessage_; }
std::string lwServerWebSocket::ErrorSource() const { return errorSource_; }
