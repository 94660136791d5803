// A test client that sends exactly the bytes it is given and reads whatever comes back, for
// requests no well-behaved client would send; over plain TCP or over TLS (OpenSSL, checking the
// server's certificate against the sandbox CA), so that the same bytes meet either listener.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace lwhttpdtest {

enum class Transport { kPlain, kTls };

class RawClient {
 public:
  // Connects to 127.0.0.1:port; with kTls it also completes the handshake (within 10 s).
  explicit RawClient(int port, Transport transport = Transport::kPlain);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connected (and, over TLS, the handshake done). A TLS client whose handshake the server ended
  // is not connected and counts as closed.
  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes);  // false once the peer no longer takes bytes

  // Reads until done(received so far) holds, the peer closes, or the deadline passes.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10));
  std::string ReadToClose(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Reads until `count` whole responses (head and Content-Length body) are in.
  std::string ReadResponses(int count);
  bool Closed() const { return closed_; }

  static int CountResponses(const std::string& text);

 private:
  bool Handshake();
  // Waits until the socket is readable (or writable) or the deadline has passed.
  bool AwaitSocket(short events, std::chrono::steady_clock::time_point end) const;
  // One read of what has arrived: > 0 bytes, 0 when the peer has closed, -1 when the caller
  // should wait for the socket again.
  long ReceiveSome(char* buffer, std::size_t size);

  int fd_ = -1;
  SSL* tls_ = nullptr;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// "GET target HTTP/1.1" with a Host field, as one request.
std::string GetRequest(const std::string& target);

}  // namespace lwhttpdtest
