// OpenSSL on the socket's descriptor, through a socket BIO of our own that sends with
// MSG_NOSIGNAL: a client gone in the middle of an answer must fail the write, not raise SIGPIPE
// in the process that embeds the server.
#include "lwTlsSocket.h"

#include <openssl/bio.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>

namespace lw::detail {
namespace {

// The descriptor's number is itself the BIO's data pointer, put there by the constructor, so there
// is nothing to allocate or free.
int DescriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// An interrupted call counts as "try again" too, so a signal does not end the connection.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The retry flag is what makes SSL_get_error answer WANT_WRITE. It is cleared first, so that one
// left from an earlier call cannot pass a real error off as a wait.
int Write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(DescriptorOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int Read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  // A result of 0 is the peer's end of stream. It sets no retry flag, so nobody waits for more.
  const ssize_t got = ::recv(DescriptorOf(bio), data, static_cast<std::size_t>(size), 0);
  if (got < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

// OpenSSL flushes the BIO during the handshake and takes 0 as a failure, so the flush must answer
// 1.
long Control(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;  // nothing is buffered here
}

int Create(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

// Built once, on first use, and shared by the BIOs of all connections; the static's initialisation
// is thread-safe.
const BIO_METHOD* SocketWithoutSigpipe() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lwhttpd socket");
    BIO_meth_set_write(made, Write);
    BIO_meth_set_read(made, Read);
    BIO_meth_set_ctrl(made, Control);
    BIO_meth_set_create(made, Create);
    return made;
  }();
  return method;
}

}  // namespace

// Does not report a failed allocation itself: ssl_ stays null, and Attempt turns that into
// no_memory at the first operation.
TlsSocket::TlsSocket(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context)
    : socket_(std::move(socket)) {
  error_code ignored;
  // On a blocking descriptor, send and recv would hold up the event loop's thread instead of
  // returning EAGAIN.
  socket_.non_blocking(true, ignored);
  ssl_ = SSL_new(context.native_handle());
  if (ssl_ == nullptr) return;
  BIO* bio = BIO_new(SocketWithoutSigpipe());
  if (bio == nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket_.native_handle())));
  SSL_set_bio(ssl_, bio, bio);  // the SSL object owns the BIO; the socket stays Asio's
  SSL_set_accept_state(ssl_);
  // Partial writes let SSL_write return once a record is out, as a "write some" should. The other
  // mode allows a repeated write to pass the same bytes from another address.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsSocket::~TlsSocket() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

// Must run right after the failed call, on the same thread: it reads that thread's errno and
// OpenSSL error queue, which Attempt emptied beforehand. For the two waits ec stays unset.
TlsSocket::Wait TlsSocket::Failure(int result, error_code& ec) {
  const int reason = SSL_get_error(ssl_, result);
  switch (reason) {
    case SSL_ERROR_WANT_READ:
      // The direction belongs to TLS, not to the operation: a write may have to wait for reading,
      // and the other way round.
      return Wait::Read;
    case SSL_ERROR_WANT_WRITE:
      return Wait::Write;
    case SSL_ERROR_ZERO_RETURN:  // the peer's close_notify
      ec = boost::asio::error::eof;
      return Wait::Failed;
    case SSL_ERROR_SYSCALL:
      if (const unsigned long queued = ERR_get_error(); queued != 0) {
        ec = error_code(static_cast<int>(queued), boost::asio::error::get_ssl_category());
      } else if (result == 0 || errno == 0) {
        ec = boost::asio::ssl::error::stream_truncated;  // closed without close_notify
      } else {
        ec = error_code(errno, boost::system::system_category());
      }
      return Wait::Failed;
    default: {
      const unsigned long queued = ERR_get_error();
      // With an empty queue a general error stands in, so that Failed never goes out with an ec
      // that reads as success.
      ec = queued != 0 ? error_code(static_cast<int>(queued), boost::asio::error::get_ssl_category())
                       : error_code(boost::asio::error::connection_aborted);
      return Wait::Failed;
    }
  }
}

}  // namespace lw::detail
