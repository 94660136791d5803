// The WebSocket handle: address checks, the error triple of each copy, and the calls handed to
// the shared connection (lwWebSocketSession).
#include "lwWebSocket.h"

#include <algorithm>
#include <mutex>

#include "lwErrorState.h"
#include "lwSSLContext.h"
#include "lwURI.h"
#include "lwWebSocketSession.h"

using namespace lw::detail;

namespace {

// A host with a colon in it is taken as an IPv6 literal and gets brackets, so that the port's
// colon stays distinct: "::1" and 443 give "[::1]:443", "example.org" and 80 give
// "example.org:80".
std::string PeerName(const std::string& host, uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

// What every copy shares: the settings and, once connected, the connection.
struct lwWebSocket::Impl {
  // Guards session, options and peer. The two atomics below are read and written without it.
  std::mutex mutex;
  std::shared_ptr<lwWebSocketSession> session;
  lwWebSocketOptions options;
  std::atomic<bool> blocking{true};
  // Held as a bare millisecond count; Recv builds the duration again from it.
  std::atomic<std::chrono::milliseconds::rep> nonBlockingWait{kNonBlockingRecvWait.count()};
  std::string peer;  // "host:port" once Connect has parsed the address

  // The last copy releases the connection.
  ~Impl() {
    // Dropping the pointer would not be enough: the I/O thread holds its own reference to the
    // session while it runs, so it has to be told to stop.
    if (session) session->Destroy();
  }
  // Hands out a counted reference, so callers work on the session without holding the mutex and a
  // blocked Recv does not hold up a send from another copy. Null until a Connect has succeeded.
  std::shared_ptr<lwWebSocketSession> Session() {
    std::lock_guard lock(mutex);
    return session;
  }
  std::string Peer() {
    std::lock_guard lock(mutex);
    return peer;
  }
};

// The error triple of one copy, locked because a program may still share one copy.
struct lwWebSocket::Errors {
  mutable std::mutex mutex;
  lwErrorState state;

  void Clear() {
    std::lock_guard lock(mutex);
    state.Clear();
  }
  void Set(const lwFailure& failure, std::string source) {
    std::lock_guard lock(mutex);
    state.SetNet(failure, std::move(source));
  }
};

lwWebSocket::lwWebSocket() : impl_(std::make_shared<Impl>()), errors_(std::make_unique<Errors>()) {}

// The copy shares connection and settings but gets its own error triple, so a failure in one copy
// does not show in another.
lwWebSocket::lwWebSocket(const lwWebSocket& other)
    : Terminated(other.Terminated), impl_(other.impl_), errors_(std::make_unique<Errors>()) {}

lwWebSocket& lwWebSocket::operator=(const lwWebSocket& other) {
  // Without this check, self-assignment would wipe the object's own error and opcode.
  if (this == &other) return *this;
  // If this was the last holder of the old Impl, its connection is destroyed here, which can wait
  // for the I/O thread to end.
  impl_ = other.impl_;
  Terminated.flag_ = other.Terminated.flag_;
  errors_->Clear();
  opCode_.reset();
  return *this;
}

// Defaulted here, where Errors is a complete type, as the unique_ptr needs to delete it.
lwWebSocket::~lwWebSocket() = default;

bool lwWebSocket::Connect(std::string_view address) {
  errors_->Clear();
  const std::string source = "lwWebSocket::Connect: ";
  try {
    const lwURI uri(address);
    if (!uri.IsValid()) {
      errors_->Set(lwFail(lwNetError::InvalidAddress, uri.InvalidReason()), source + "parse the address");
      return false;
    }
    const std::string scheme = uri.Scheme();
    if (scheme != "ws" && scheme != "wss") {
      errors_->Set(lwFail(lwNetError::UnsupportedScheme, "\"" + scheme + "\" (only ws and wss)"),
                   source + "address " + uri.Redacted());
      return false;
    }
    lwWebSocketTarget target;
    target.tls = scheme == "wss";
    target.host = uri.Host();
    target.port = uri.Port();
    target.hostHeader = uri.HostHeader();
    target.target = uri.Target();
    target.peer = PeerName(target.host, target.port);

    // The settings are copied under the lock and the network work runs without it, so a setter
    // called during the connect does not affect this attempt.
    lwWebSocketOptions options;
    {
      std::lock_guard lock(impl_->mutex);
      // A stored session is never reset, so an object whose connection was closed or lost is
      // refused too. After a failed attempt the pointer is still null and Connect may be tried
      // again.
      if (impl_->session) {
        errors_->Set(lwFail(lwNetError::InvalidArgument,
                            "this object was connected before; make a new lwWebSocket"),
                     source + "connect to " + target.peer);
        return false;
      }
      options = impl_->options;
      impl_->peer = target.peer;
    }
    auto session = std::make_shared<lwWebSocketSession>();
    // The session updates this text as it advances, so on failure it names the stage reached, such
    // as "WebSocket handshake with example.org:443".
    std::string step;
    if (auto failure = session->Connect(target, options, step)) {
      errors_->Set(failure, source + step);
      return false;
    }
    // The lock was free during the connect, so the check must be repeated: the first copy to get
    // here keeps its connection and a later one discards its own.
    std::lock_guard lock(impl_->mutex);
    if (impl_->session) {  // another copy connected meanwhile
      session->Destroy();
      errors_->Set(lwFail(lwNetError::InvalidArgument,
                          "this object was connected before; make a new lwWebSocket"),
                   source + "connect to " + target.peer);
      return false;
    }
    impl_->session = std::move(session);
    return true;
  } catch (const std::exception& e) {
    errors_->Set(lwFail(lwNetError::ConnectFailed, e.what()), source + "connect");
    return false;
  }
}

// Like the other option setters, this only changes what the next Connect copies; a running
// connection keeps its values.
void lwWebSocket::SetConnectTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.connectTimeout = timeout;
}

// With a null context, a wss connection makes a default client context of its own.
void lwWebSocket::SetSSLContext(std::shared_ptr<lwSSLContext> context) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.tls = std::move(context);
}

namespace {

std::chrono::milliseconds NotNegative(std::chrono::milliseconds time) {
  return std::max(time, std::chrono::milliseconds(0));
}

}  // namespace

// Both ends of the range are accepted. A refused value leaves the earlier limit in force.
bool lwWebSocket::SetMessageLimit(uint64_t bytes) {
  errors_->Clear();
  if (bytes == 0 || bytes > kMaxMessageLimit) {
    errors_->Set(lwFail(lwNetError::InvalidArgument,
                        "a message limit is 1 to " + std::to_string(kMaxMessageLimit) +
                            " bytes, not " + std::to_string(bytes)),
                 "lwWebSocket::SetMessageLimit");
    return false;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->options.messageLimit = bytes;
  return true;
}

bool lwWebSocket::SetCompression(bool on, int clientMaxWindowBits, bool contextTakeover) {
  errors_->Clear();
  if (clientMaxWindowBits < 9 || clientMaxWindowBits > 15) {
    errors_->Set(lwFail(lwNetError::InvalidArgument,
                        "client_max_window_bits is 9 to 15, not " + std::to_string(clientMaxWindowBits)),
                 "lwWebSocket::SetCompression");
    return false;
  }
  std::lock_guard lock(impl_->mutex);
  impl_->options.compression = on;
  impl_->options.clientMaxWindowBits = clientMaxWindowBits;
  impl_->options.contextTakeover = contextTakeover;
  return true;
}

bool lwWebSocket::IsCompressed() const {
  auto session = impl_->Session();
  return session && session->IsCompressed();
}

// Bounds the time in which no byte moves, not the whole send, so a large message on a slow link
// may take longer.
void lwWebSocket::SetSendTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.sendTimeout = NotNegative(timeout);
}

// close() waits up to one second beyond this: with 2000 ms it returns after 3000 ms at the latest.
void lwWebSocket::SetCloseTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.closeTimeout = NotNegative(timeout);
}

void lwWebSocket::SetProxy(const std::string& address) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.proxy.address = address;
}

void lwWebSocket::SetNoProxy(const std::string& hosts) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.proxy.noProxy = hosts;
}

void lwWebSocket::SetProxyFromEnvironment(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.proxy.fromEnvironment = on;
}

bool lwWebSocket::isSecure() const {
  auto session = impl_->Session();
  return session && session->IsSecure();
}

std::string lwWebSocket::GetCurrentCipher(bool withDetails) const {
  auto session = impl_->Session();
  if (!session) return {};
  return withDetails ? session->CipherDetails() : session->CipherName();
}

// Shared by all copies and read once at the start of each Recv, so a Recv already waiting keeps
// its old mode.
bool lwWebSocket::SetBlockingMode(bool blocking) {
  impl_->blocking = blocking;
  return true;
}

void lwWebSocket::SetNonBlockingWait(std::chrono::milliseconds wait) {
  impl_->nonBlockingWait = NotNegative(wait).count();
}

// An empty optional means either a failure or a wait that ran out; only the failure sets the
// error. An empty message comes back as a present, empty string.
std::optional<std::string> lwWebSocket::Recv() {
  errors_->Clear();
  opCode_.reset();
  const std::string source = "lwWebSocket::Recv: receive from " + impl_->Peer();
  auto session = impl_->Session();
  if (!session) {
    errors_->Set(lwFail(lwNetError::NotConnected, "connect first"), source);
    return std::nullopt;
  }
  try {
    std::optional<lwWebSocketSession::Event> event;
    // No value means waiting without a time limit.
    const auto wait = impl_->blocking ? std::nullopt
                                      : std::optional<std::chrono::milliseconds>(impl_->nonBlockingWait.load());
    if (auto failure = session->Receive(wait, event)) {
      errors_->Set(failure, source);
      return std::nullopt;
    }
    if (!event) return std::nullopt;  // the wait ran out: not an error
    // Control frames come through here as well: 1 is text, 2 binary, 8 close, 9 ping and 10 a pong
    // that no Ping was waiting for.
    opCode_ = event->opcode;
    return std::move(event->data);
  } catch (const std::exception& e) {
    errors_->Set(lwFail(lwNetError::ReadFailed, e.what()), source);
    return std::nullopt;
  }
}

std::optional<int> lwWebSocket::OpCode() const { return opCode_; }

// Succeeds only on a pong that carries the same payload; reply is left untouched otherwise.
// Messages that arrive during the wait stay queued for Recv.
bool lwWebSocket::Ping(std::string_view payload, int waitMs, std::optional<std::string>& reply) {
  errors_->Clear();
  const std::string source = "lwWebSocket::Ping: ping " + impl_->Peer();
  auto session = impl_->Session();
  if (!session) {
    errors_->Set(lwFail(lwNetError::NotConnected, "connect first"), source);
    return false;
  }
  try {
    std::string pong;
    const auto wait = std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    if (auto failure = session->Ping(payload, wait, pong)) {
      errors_->Set(failure, source);
      return false;
    }
    reply = std::move(pong);
    return true;
  } catch (const std::exception& e) {
    errors_->Set(lwFail(lwNetError::SendFailed, e.what()), source);
    return false;
  }
}

namespace {

// Errors is deduced from the argument, so this free function need not name the class's nested
// type.
template <class Errors>
int64_t SendOver(const std::shared_ptr<lwWebSocketSession>& session, Errors& errors,
                 std::string_view data, bool text, const std::string& source) {
  if (!session) {
    errors.Set(lwFail(lwNetError::NotConnected, "connect first"), source);
    return -1;
  }
  try {
    if (auto failure = session->Send(data, text)) {
      errors.Set(failure, source);
      return -1;
    }
    // The result is the full size or -1, never a partial count. An empty message gives 0, which is
    // success, so callers must test for a negative value.
    return static_cast<int64_t>(data.size());
  } catch (const std::exception& e) {
    errors.Set(lwFail(lwNetError::SendFailed, e.what()), source);
    return -1;
  }
}

}  // namespace

int64_t lwWebSocket::send(std::string_view text) {
  errors_->Clear();
  return SendOver(impl_->Session(), *errors_, text, true,
                  "lwWebSocket::send: send to " + impl_->Peer());
}

int64_t lwWebSocket::SendBinary(std::string_view data) {
  errors_->Clear();
  return SendOver(impl_->Session(), *errors_, data, false,
                  "lwWebSocket::SendBinary: send to " + impl_->Peer());
}

// The session stays stored afterwards: Recv still hands out messages that had arrived before it
// fails, and a second close() reports an error.
bool lwWebSocket::close() {
  errors_->Clear();
  const std::string source = "lwWebSocket::close: close the connection to " + impl_->Peer();
  auto session = impl_->Session();
  if (!session) {
    errors_->Set(lwFail(lwNetError::NotConnected, "connect first"), source);
    return false;
  }
  try {
    if (auto failure = session->Close()) {
      errors_->Set(failure, source);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    errors_->Set(lwFail(lwNetError::NotConnected, e.what()), source);
    return false;
  }
}

// Ends the connection for every copy, without a close handshake. Repeating it does nothing, and
// the error triple is left as it was.
void lwWebSocket::destroy() {
  if (auto session = impl_->Session()) session->Destroy();
}

// Reads state flags and sends nothing, so a silently broken link counts as connected until a read
// or send fails.
bool lwWebSocket::IsConnected() const {
  auto session = impl_->Session();
  return session && session->IsOpen();
}

// Each getter locks for itself, so code, message and source belong together only if no other call
// on this copy runs in between.
int lwWebSocket::ErrorCode() const {
  std::lock_guard lock(errors_->mutex);
  return errors_->state.code;
}

std::string lwWebSocket::ErrorMessage() const {
  std::lock_guard lock(errors_->mutex);
  return errors_->state.message;
}

std::string lwWebSocket::ErrorSource() const {
  std::lock_guard lock(errors_->mutex);
  return errors_->state.source;
}
