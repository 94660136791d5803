// A test client that sends exactly the bytes it is given and reads whatever comes back, for
// requests no well-behaved client would send.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace lwhttpdtest {

class RawClient {
 public:
  explicit RawClient(int port);  // connects to 127.0.0.1:port
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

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
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// "GET target HTTP/1.1" with a Host field, as one request.
std::string GetRequest(const std::string& target);

}  // namespace lwhttpdtest
