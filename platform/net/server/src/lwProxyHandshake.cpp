// Reading the PROXY header without taking a byte more than it: the socket is peeked, and while
// the header is incomplete its receive low-water mark asks the kernel to wake the loop only once
// more bytes than those seen have arrived.
#include "lwProxyHandshake.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "lwProxyHeader.h"
#include "lwTrustedProxies.h"

namespace lw::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class ProxyHandshake : public std::enable_shared_from_this<ProxyHandshake> {
 public:
  ProxyHandshake(tcp::socket socket, std::string peer, SessionContext& context, LoopSlot slot)
      : socket_(std::move(socket)), peer_(std::move(peer)), context_(context), slot_(slot),
        timer_(socket_.get_executor()) {}

  void Run() {
    timer_.expires_after(context_.options.readTimeout);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->Close();
    });
    WaitForBytes();
  }

 private:
  void WaitForBytes() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->Close();
      self->Look();
    });
  }

  void Look() {
    const int fd = socket_.native_handle();
    const ssize_t peeked = ::recv(fd, buffer_.data(), buffer_.size(), MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EAGAIN || errno == EINTR)) return WaitForBytes();
    // Nothing new since the last look means the peer has closed its side.
    if (peeked <= 0 || static_cast<std::size_t>(peeked) <= seen_) return Close();
    seen_ = static_cast<std::size_t>(peeked);
    ProxyHeader header = ParseProxyHeader(std::string_view(buffer_.data(), seen_));
    if (header.state == ProxyHeader::State::Refused) return Close();
    if (header.state == ProxyHeader::State::NeedMore) {
      SetLowWaterMark(static_cast<int>(seen_ + 1));
      return WaitForBytes();
    }
    if (::recv(fd, buffer_.data(), header.length, MSG_DONTWAIT) != static_cast<ssize_t>(header.length)) {
      return Close();
    }
    SetLowWaterMark(1);
    timer_.cancel();
    std::string client = header.sourceAddress.empty() ? peer_ : header.sourceAddress;
    // The HTTP bytes that follow are the client's own, relayed: its X-Forwarded-For is believed
    // only when the client is itself a trusted proxy.
    const bool viaTrustedProxy = context_.trustedProxies->Contains(client);
    StartHttpSession(std::move(socket_), client, viaTrustedProxy, context_, slot_);
  }

  void SetLowWaterMark(int bytes) {
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
  }

  void Close() {
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  std::string peer_;
  SessionContext& context_;
  LoopSlot slot_;
  asio::steady_timer timer_;
  std::array<char, ProxyHeader::kMaxLength> buffer_;
  std::size_t seen_ = 0;
};

}  // namespace

void StartProxiedSession(tcp::socket socket, const tcp::endpoint& peer, SessionContext& context, LoopSlot slot) {
  std::string address = peer.address().to_string();
  if (context.trustedProxies == nullptr || !context.trustedProxies->Contains(address)) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  std::make_shared<ProxyHandshake>(std::move(socket), std::move(address), context, slot)->Run();
}

}  // namespace lw::detail
