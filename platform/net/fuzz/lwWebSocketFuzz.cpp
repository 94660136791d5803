// lwWebSocket against a peer that sends arbitrary bytes. The first input byte picks the mode:
// even, the peer answers the handshake properly and then sends the rest of the input as its
// frames; odd, the rest is the peer's whole handshake answer, with "{ACCEPT}" replaced by the
// right Sec-WebSocket-Accept value so that odd but valid answers can be reached. The peer then
// drops the connection, so every input ends. What must hold: no crash, every event has one of
// the five opcodes, a text message is valid UTF-8, no message passes the limit, no more events
// than the bytes could carry, and once the connection is gone every call fails at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "lwFuzzCheck.h"
#include "lwWebSocket.h"

namespace {

constexpr uint64_t kMessageLimit = 64 * 1024;

std::string AcceptValue(const std::string& key) {
  const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return reinterpret_cast<char*>(encoded);
}

std::string KeyOf(const std::string& request) {
  const std::string marker = "Sec-WebSocket-Key: ";
  const auto at = request.find(marker);
  if (at == std::string::npos) return {};
  const auto end = request.find("\r\n", at);
  return request.substr(at + marker.size(), end - at - marker.size());
}

bool Readable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) > 0;
}

// Accepts one connection, reads the request head, answers and drops the connection.
void Serve(int listener, bool wholeAnswer, std::string bytes) {
  if (!Readable(listener, 5000)) return;
  const int client = ::accept(listener, nullptr, nullptr);
  if (client < 0) return;
  std::string request;
  char chunk[2048];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 && Readable(client, 5000)) {
    const ssize_t got = ::read(client, chunk, sizeof(chunk));
    if (got <= 0) break;
    request.append(chunk, static_cast<size_t>(got));
  }
  const std::string accept = AcceptValue(KeyOf(request));
  std::string answer;
  if (wholeAnswer) {
    answer = std::move(bytes);
    for (auto at = answer.find("{ACCEPT}"); at != std::string::npos; at = answer.find("{ACCEPT}", at))
      answer.replace(at, 8, accept);
  } else {
    answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: " + accept + "\r\n\r\n" + bytes;
  }
  for (std::string_view rest = answer; !rest.empty();) {
    const ssize_t written = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (written <= 0) break;
    rest.remove_prefix(static_cast<size_t>(written));
  }
  ::shutdown(client, SHUT_WR);
  // Whatever the client still sends (its close frame) is read, so the end is a clean one.
  while (Readable(client, 2000) && ::read(client, chunk, sizeof(chunk)) > 0) {
  }
  ::close(client);
}

bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool wholeAnswer = (data[0] & 1) != 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return 0;
  }
  std::thread peer(Serve, listener, wholeAnswer, bytes);

  lwWebSocket socket;
  socket.SetMessageLimit(kMessageLimit);
  socket.SetConnectTimeout(std::chrono::milliseconds(5000));
  if (!socket.Connect("ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/fuzz")) {
    LW_FUZZ_CHECK(socket.ErrorCode() != 0);
    LW_FUZZ_CHECK(!socket.ErrorMessage().empty());
  } else {
    size_t events = 0;
    while (const auto message = socket.Recv()) {
      ++events;
      LW_FUZZ_CHECK(events <= bytes.size() / 2 + 1);  // a frame takes at least two bytes
      const auto opcode = socket.OpCode();
      LW_FUZZ_CHECK(opcode == 1 || opcode == 2 || opcode == 8 || opcode == 9 || opcode == 10);
      LW_FUZZ_CHECK(message->size() <= kMessageLimit);
      if (opcode == 1) LW_FUZZ_CHECK(ValidUtf8(*message));
      if (opcode == 9 || opcode == 10) LW_FUZZ_CHECK(message->size() <= 125);
      if (opcode == 8) LW_FUZZ_CHECK(message->size() <= 5 + 123);  // "code reason"
    }
    LW_FUZZ_CHECK(socket.ErrorCode() != 0);  // blocking mode: nothing only when it is over
    std::optional<std::string> reply = "kept";
    LW_FUZZ_CHECK(!socket.Ping("", 60000, reply));  // at once, or the input would time out
    LW_FUZZ_CHECK(reply == "kept");
    LW_FUZZ_CHECK(socket.send("late") == -1);
  }
  socket.destroy();
  peer.join();
  ::close(listener);
  return 0;
}
