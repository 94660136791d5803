// The raw test client, on plain POSIX sockets with poll deadlines.
#include "lwRawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace lwhttpdtest {

RawClient::RawClient(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

bool RawClient::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string RawClient::ReadUntil(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!done(received_) && !closed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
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
