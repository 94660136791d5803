// The server's side of a TLS connection, with OpenSSL reading and writing the socket itself.
// Asio's TLS stream passes every byte through a pair of memory buffers and a state machine of
// its own; here SSL_read and SSL_write work on the non-blocking descriptor, and the event loop
// is asked only to wait until it is readable or writable again. The operations are those the
// web server's sessions use (handshake, read some, write some, shutdown), each with at most one
// read and one write outstanding, as for any Asio stream. A completion that is ready at once is
// posted, never called from within the call that started it.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace lw::detail {

class TlsSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using error_code = boost::system::error_code;
  // A write of several buffers joins them into one record of at most this many bytes.
  static constexpr std::size_t kRecordSize = 16 * 1024;

  TlsSocket(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
  ~TlsSocket();
  // Only with no operation outstanding: a connection that chose HTTP/2 in its handshake hands
  // its stream on this way.
  TlsSocket(TlsSocket&& other) noexcept
      : socket_(std::move(other.socket_)), ssl_(std::exchange(other.ssl_, nullptr)) {}
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  // After the handshake: the protocol the client and the server agreed on by ALPN ("h2",
  // "http/1.1"), empty when the client offered none.
  std::string_view SelectedProtocol() const {
    const unsigned char* name = nullptr;
    unsigned int length = 0;
    if (ssl_ != nullptr) SSL_get0_alpn_selected(ssl_, &name, &length);
    return name == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(name), length);
  }

  executor_type get_executor() { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  template <class Handler>
  void async_handshake(Handler&& handler) {
    Run([this] { return SSL_do_handshake(ssl_); },
        [handler = std::forward<Handler>(handler)](error_code ec, std::size_t) mutable { handler(ec); },
        true);
  }

  template <class Handler>
  void async_read_some(boost::asio::mutable_buffer buffer, Handler&& handler) {
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), kMaxCall));
    Run([this, data = buffer.data(), size] { return SSL_read(ssl_, data, size); },
        std::forward<Handler>(handler), true);
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    const boost::asio::const_buffer flat = Flatten(buffers);
    Run([this, flat] { return SSL_write(ssl_, flat.data(), static_cast<int>(flat.size())); },
        std::forward<Handler>(handler), true);
  }

  // Writes what the socket takes at once, without waiting: the bytes written, or 0 when it
  // takes none now (or `ec` is set). After a 0, the same bytes go to async_write_some, as
  // OpenSSL wants a write that had to wait made again with them.
  std::size_t TryWrite(const void* data, std::size_t size, error_code& ec) {
    int result = 0;
    const int length = static_cast<int>(std::min(size, kMaxCall));
    auto call = [this, data, length] { return SSL_write(ssl_, data, length); };
    const Wait wait = Attempt(call, result, ec);
    return wait == Wait::None ? static_cast<std::size_t>(result) : 0;
  }

  // Sends close_notify, then reads until the peer's (or its close) ends the connection.
  template <class Handler>
  void async_shutdown(Handler&& handler) {
    // 0 and 1 both mean that close_notify went out.
    Run([this] {
          const int sent = SSL_shutdown(ssl_);
          return sent >= 0 ? 1 : sent;
        },
        [this, handler = std::forward<Handler>(handler)](error_code ec, std::size_t) mutable {
          if (ec) return handler(ec);
          DrainAfterShutdown(std::move(handler));
        },
        true);
  }

 private:
  static constexpr std::size_t kMaxCall = 1 << 30;
  enum class Wait { None, Read, Write, Failed };

  // The bytes of one write: a single buffer as it is, several joined (up to a record) in
  // joined_, which stays as it is until the write completes (OpenSSL wants the same bytes
  // again when a write has to wait).
  template <class Buffers>
  boost::asio::const_buffer Flatten(const Buffers& buffers) {
    auto begin = boost::asio::buffer_sequence_begin(buffers);
    auto end = boost::asio::buffer_sequence_end(buffers);
    std::size_t nonEmpty = 0;
    boost::asio::const_buffer first;
    for (auto it = begin; it != end; ++it) {
      boost::asio::const_buffer piece(*it);
      if (piece.size() == 0) continue;
      if (nonEmpty++ == 0) first = piece;
    }
    if (nonEmpty <= 1) {
      return boost::asio::const_buffer(first.data(), std::min<std::size_t>(first.size(), kMaxCall));
    }
    joined_.clear();
    for (auto it = begin; it != end && joined_.size() < kRecordSize; ++it) {
      boost::asio::const_buffer piece(*it);
      const std::size_t take = std::min(piece.size(), kRecordSize - joined_.size());
      joined_.append(static_cast<const char*>(piece.data()), take);
    }
    if (joined_.size() < first.size()) return first;  // the first buffer is a record already
    return boost::asio::buffer(joined_);
  }

  // One OpenSSL call, made again each time the socket is ready for what it waits on, until it
  // gives a result; then the handler gets (error, bytes).
  template <class Call, class Handler>
  void Run(Call call, Handler&& handler, bool first) {
    int result = 0;
    error_code ec;
    const Wait wait = Attempt(call, result, ec);
    if (wait == Wait::Read || wait == Wait::Write) {
      socket_.async_wait(wait == Wait::Read ? boost::asio::ip::tcp::socket::wait_read
                                            : boost::asio::ip::tcp::socket::wait_write,
                         [this, call = std::move(call), handler = std::forward<Handler>(handler)](
                             error_code waitError) mutable {
                           if (waitError) return handler(waitError, std::size_t{0});
                           Run(std::move(call), std::move(handler), false);
                         });
      return;
    }
    const std::size_t bytes = result > 0 ? static_cast<std::size_t>(result) : 0;
    if (first) {
      boost::asio::post(socket_.get_executor(),
                        [handler = std::forward<Handler>(handler), ec, bytes]() mutable { handler(ec, bytes); });
    } else {
      handler(ec, bytes);
    }
  }

  // Every OpenSSL call goes through here. Once the socket is closed its descriptor's number may
  // belong to another socket (the next accepted connection, a plug-in's to its gateway), which
  // the BIO would then read and write: nothing is called after the close.
  template <class Call>
  Wait Attempt(Call& call, int& result, error_code& ec) {
    if (ssl_ == nullptr) {
      ec = boost::asio::error::no_memory;
      return Wait::Failed;
    }
    if (!socket_.is_open()) {
      ec = boost::asio::error::bad_descriptor;
      return Wait::Failed;
    }
    ERR_clear_error();
    result = call();
    if (result > 0) return Wait::None;
    return Failure(result, ec);
  }

  // What a result of 0 or less means: wait for the socket, or the error to report.
  Wait Failure(int result, error_code& ec);

  template <class Handler>
  void DrainAfterShutdown(Handler handler) {
    Run([this] { return SSL_read(ssl_, drain_, sizeof drain_); },
        [this, handler = std::move(handler)](error_code ec, std::size_t) mutable {
          if (ec) return handler(error_code());  // the peer's close_notify, its close, or a reset
          DrainAfterShutdown(std::move(handler));
        },
        true);
  }

  boost::asio::ip::tcp::socket socket_;
  SSL* ssl_ = nullptr;
  std::string joined_;
  char drain_[4096];
};

}  // namespace lw::detail
