/*
 * Makes and ends the TCP connection of an lwSocket and reports its peer, byte counts and errors.
 * New() checks the requested kind once and stores the verdict; Connect() refuses to go on without
 * a good one, closes the old connection and puts a new one in its place when that succeeds. The
 * state is in Impl, shared with the HTTP steps that run over the same connection.
 */
#include "lwSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "lwClientConnect.h"
#include "lwSocketImpl.h"

using namespace lw::detail;

namespace {

constexpr int kFamilyInet = AF_INET;
constexpr int kTypeStream = SOCK_STREAM;

lwFailure CheckKind(int family, int type, int protocol) {
  if (family != kFamilyInet)
    return lwFail(lwNetError::InvalidArgument,
                  "address family " + std::to_string(family) + " is not supported (only 2, IPv4)",
                  boost::system::error_code(EAFNOSUPPORT, boost::system::system_category()));
  if (type != kTypeStream)
    return lwFail(lwNetError::InvalidArgument,
                  "socket type " + std::to_string(type) + " is not supported (only 1, stream)",
                  boost::system::error_code(ESOCKTNOSUPPORT, boost::system::system_category()));
  if (protocol != 0 && protocol != IPPROTO_TCP)
    return lwFail(lwNetError::InvalidArgument,
                  "protocol " + std::to_string(protocol) + " is not supported (only 0 or 6, TCP)",
                  boost::system::error_code(EPROTONOSUPPORT, boost::system::system_category()));
  return {};
}

}  // namespace

lwSocket::lwSocket() : impl_(std::make_unique<Impl>()) {}

lwSocket::~lwSocket() { destroy(); }

std::shared_ptr<lwSocket> lwSocket::New(int family, int type, int protocol) {
  std::shared_ptr<lwSocket> made(new lwSocket());
  Impl& impl = *made->impl_;
  // An unsupported kind still gives an object: its error says why, and the stored failure makes
  // each later Connect() fail.
  impl.unsupported = CheckKind(family, type, protocol);
  impl.supported = !impl.unsupported;
  if (!impl.supported) impl.Fail(impl.unsupported, "lwSocket::New");
  return made;
}

bool lwSocket::Connect(const std::string& host, int port) {
  Impl& impl = *impl_;
  impl.error.Clear();
  const std::string source = "lwSocket::Connect: ";
  if (!impl.supported) {
    // The Clear() above wiped the error New() had set, so the stored failure is reported again
    // under its first source.
    impl.Fail(impl.unsupported, "lwSocket::New");
    return false;
  }
  // Checked before destroy(), so a bad port leaves an open connection as it was. The cast to
  // uint16_t below relies on this range.
  if (port < 1 || port > 65535) {
    impl.Fail(
        lwFail(lwNetError::InvalidArgument, "port " + std::to_string(port) + " is out of range"),
        source + "connect to " + host);
    return false;
  }
  try {
    destroy();
    impl.remoteName = host;
    impl.remotePort = port;
    lwConnectTarget target;
    target.host = host;
    target.port = static_cast<uint16_t>(port);
    target.peer = impl.Peer();
    target.ipv4Only = true;
    // Built apart from impl.connection, so the old, closed connection can still tell its peer
    // while the new one is tried.
    auto connection = std::make_unique<lwConnection>(impl.context);
    std::string step;
    if (auto failure = lwConnectClient(*connection, target,
                                       lwDeadline::After(impl.connectTimeout), step)) {
      // After a failed name lookup RemoteAddr() and RemotePort() still describe the previous peer,
      // while RemoteName() already gives the new host.
      impl.Fail(failure, source + step);
      // The closed connection stays (with its last peer) until a new one was tried.
      if (step.rfind("resolve ", 0) != 0) impl.connection.reset();
      return false;
    }
    impl.connection = std::move(connection);
    return true;
  } catch (const std::exception& e) {
    impl.Fail(lwFail(lwNetError::ConnectFailed, e.what()), source + "connect to " + impl.Peer());
    impl.connection.reset();
    return false;
  }
}

// Closes the connection but keeps the object, so its peer can still be asked for. Buffered bytes
// must go too, or the next connection would read them as the start of its first response.
void lwSocket::destroy() {
  if (impl_->connection) impl_->connection->Close();
  impl_->received.clear();
}

bool lwSocket::IsConnected() const { return impl_->IsConnected(); }

// Read when Connect() sets its deadline, so a change counts from the next Connect() on.
void lwSocket::SetConnectTimeout(std::chrono::milliseconds timeout) {
  impl_->connectTimeout = timeout;
}
void lwSocket::SetRecvTimeout(std::chrono::milliseconds timeout) { impl_->recvTimeout = timeout; }
void lwSocket::SetSendTimeout(std::chrono::milliseconds timeout) { impl_->sendTimeout = timeout; }

std::string lwSocket::RemoteName() const { return impl_->remoteName; }

uint32_t lwSocket::RemoteAddr() const {
  if (!impl_->connection) return 0;
  const auto address = impl_->connection->Remote().address();
  return address.is_v4() ? htonl(address.to_v4().to_uint()) : 0;
}

int lwSocket::RemotePort() const {
  return impl_->connection ? impl_->connection->Remote().port() : 0;
}

std::string lwSocket::InetNtoA(uint32_t addr) {
  return asio::ip::address_v4(ntohl(addr)).to_string();
}

int64_t lwSocket::BytesSent() const { return impl_->bytesSent; }
int64_t lwSocket::BytesReceived() const { return impl_->bytesReceived; }

int lwSocket::ErrorCode() const { return impl_->error.code; }

std::string lwSocket::ErrorText(int code) const {
  // This code has its own text; other codes are looked up as errno values.
  if (code == kHostNotFound) return "Host not found";
  return std::system_category().message(code);
}

std::string lwSocket::ErrorMessage() const { return impl_->error.message; }
std::string lwSocket::ErrorSource() const { return impl_->error.source; }
