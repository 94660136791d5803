// The raw test client, on non-blocking POSIX sockets with poll deadlines, and OpenSSL on the
// same socket for TLS.
#include "lwRawClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <regex>

#include "lwTestKit.h"

namespace lwhttpdtest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kHandshakeDeadline{10};
constexpr std::chrono::seconds kSendDeadline{10};

// One client context for every TLS client: it trusts the sandbox CA alone.
SSL_CTX* ClientContext() {
  static const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context = [] {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> made(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!made || SSL_CTX_load_verify_locations(made.get(), lwtest::CaFile().c_str(), nullptr) != 1) {
      std::cerr << "RawClient: cannot load the sandbox CA " << lwtest::CaFile() << "\n";
    }
    SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, nullptr);
    // Send's loop takes each record's progress; a retry may come from a moved buffer.
    SSL_CTX_set_mode(made.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return made;
  }();
  return context.get();
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE once the server has closed:
// while one lives, the thread holds SIGPIPE back and then takes away any it caused, so that
// the write fails with EPIPE instead of ending the test program.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool wasPending_ = false;
};

}  // namespace

RawClient::RawClient(int port, Transport transport) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connected while blocking (loopback answers at once), then non-blocking for the deadlines.
  connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK) == 0;
  if (connected_ && transport == Transport::kTls) connected_ = Handshake();
}

RawClient::~RawClient() {
  if (tls_) SSL_free(tls_);
  if (fd_ >= 0) close(fd_);
}

bool RawClient::Handshake() {
  tls_ = SSL_new(ClientContext());
  if (!tls_ || SSL_set_fd(tls_, fd_) != 1) {
    closed_ = true;
    return false;
  }
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_), "127.0.0.1");
  const auto end = Clock::now() + kHandshakeDeadline;
  while (true) {
    int result;
    {
      SigpipeHeld held;
      result = SSL_connect(tls_);
    }
    if (result == 1) return true;
    int error = SSL_get_error(tls_, result);
    if ((error == SSL_ERROR_WANT_READ && AwaitSocket(POLLIN, end)) ||
        (error == SSL_ERROR_WANT_WRITE && AwaitSocket(POLLOUT, end))) {
      continue;
    }
    // The server ended the connection, or the handshake failed (said, since a test then fails on
    // what comes after): nothing more comes either way.
    if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) != SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      char reason[256];
      ERR_error_string_n(ERR_peek_last_error(), reason, sizeof reason);
      std::cerr << "RawClient: TLS handshake failed: " << reason << " (certificate check: "
                << X509_verify_cert_error_string(SSL_get_verify_result(tls_)) << ")\n";
    }
    ERR_clear_error();
    closed_ = true;
    return false;
  }
}

bool RawClient::AwaitSocket(short events, Clock::time_point end) const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  if (left.count() <= 0) return false;
  pollfd waiting{fd_, events, 0};
  return poll(&waiting, 1, static_cast<int>(left.count())) > 0;
}

bool RawClient::Send(const std::string& bytes) {
  if (!connected_) return false;
  const auto end = Clock::now() + kSendDeadline;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const char* from = bytes.data() + sent;
    const std::size_t left = bytes.size() - sent;
    if (!tls_) {
      ssize_t n = ::send(fd_, from, left, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!AwaitSocket(POLLOUT, end)) return false;
      } else {
        return false;
      }
      continue;
    }
    int n;
    {
      SigpipeHeld held;
      n = SSL_write(tls_, from, static_cast<int>(std::min<std::size_t>(left, 1 << 30)));
    }
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    int error = SSL_get_error(tls_, n);
    if (!(error == SSL_ERROR_WANT_WRITE && AwaitSocket(POLLOUT, end)) &&
        !(error == SSL_ERROR_WANT_READ && AwaitSocket(POLLIN, end))) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

long RawClient::ReceiveSome(char* buffer, std::size_t size) {
  if (!tls_) {
    ssize_t n = recv(fd_, buffer, size, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
    return n > 0 ? n : 0;
  }
  int n;
  {
    SigpipeHeld held;  // a read may write too (an alert, a key update)
    n = SSL_read(tls_, buffer, static_cast<int>(size));
  }
  if (n > 0) return n;
  int error = SSL_get_error(tls_, n);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return -1;
  // close_notify, a bare end of the connection, or a broken record: the peer has closed.
  ERR_clear_error();
  return 0;
}

std::string RawClient::ReadUntil(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!done(received_) && !closed_) {
    char buffer[65536];
    long n = ReceiveSome(buffer, sizeof buffer);
    if (n > 0) {
      // OpenSSL may hold more records already: read again before waiting on the socket.
      received_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      closed_ = true;
    } else if (!AwaitSocket(POLLIN, end)) {
      break;
    }
  }
  return received_;
}

std::string RawClient::ReadToClose(std::chrono::milliseconds deadline) {
  return ReadUntil([](const std::string&) { return false; }, deadline);
}

std::string RawClient::ReadResponses(int count) {
  return ReadUntil([count](const std::string& text) { return CountResponses(text) >= count; });
}

int RawClient::CountResponses(const std::string& text) {
  static const std::regex kLength("Content-Length: (\\d+)", std::regex::icase);
  int count = 0;
  std::size_t at = 0;
  while (true) {
    std::size_t headEnd = text.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) return count;
    std::string head = text.substr(at, headEnd - at);
    std::smatch length;
    std::size_t body = std::regex_search(head, length, kLength) ? std::stoul(length[1]) : 0;
    if (text.size() < headEnd + 4 + body) return count;
    at = headEnd + 4 + body;
    ++count;
  }
}

std::string GetRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace lwhttpdtest
