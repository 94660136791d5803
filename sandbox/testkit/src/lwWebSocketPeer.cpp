/*
 * Plays the server side of a WebSocket for tests. One thread accepts connections and serves them
 * one after another: it reads the request head, sends the configured answer and frames, then ends
 * as the options say, in some endings recording what the client sends. The test's thread reads
 * keys, frames and the connection count as copies taken under the same mutex the serving thread
 * writes them with. Static helpers build the server's frames and the handshake's accept value.
 */
#include "lwWebSocketPeer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "lwLoopbackListener.h"

namespace lwtest {
namespace {

// Every blocking step waits at most this long before looking at the stop flag again.
constexpr int kPollMs = 20;
// Covers the whole request head, not each read.
constexpr std::chrono::milliseconds kRequestWait{5000};
constexpr size_t kRequestLimit = 64 * 1024;
constexpr size_t kReadBlock = 64 * 1024;
// A client frame with a longer payload ends the recording: the peer is not there to test
// itself against a flood.
constexpr uint64_t kFrameLimit = uint64_t{256} << 20;

// Also true when the client hung up or the socket failed, so that the recv after it reports the
// end. A timeout or an interrupted poll gives false, and callers just loop.
bool WaitReadable(int fd, int timeout_ms) {
  pollfd waiting{fd, POLLIN, 0};
  return poll(&waiting, 1, timeout_ms) == 1;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end the
// whole test program.
void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away
    sent += static_cast<size_t>(n);
  }
}

// Takes whole client frames off the front of the bytes received.
class FrameReader {
 public:
  // The next whole frame, or false when more bytes are needed (or the stream is unusable).
  bool Next(std::string& in, WebSocketPeer::ClientFrame& frame) {
    // Until a frame is whole nothing is erased from the input, so each call parses again from the
    // first byte. The frame passed in may be partly filled when the result is false.
    if (broken_ || in.size() < 2) return false;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    uint64_t length = byte(1) & 0x7f;
    size_t at = 2;
    // Lengths 126 and 127 are markers for a 2 or 8 byte length that follows, highest byte first.
    // Bytes 81 FE 01 2C give marker 126, then length 0x012C = 300; with the 4 mask bytes the
    // payload starts at 8 and the frame is whole at 308 bytes.
    const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (in.size() < at + extra) return false;
    if (extra > 0) {
      length = 0;
      for (size_t i = 0; i < extra; ++i) length = (length << 8) | byte(at + i);
      at += extra;
    }
    // Must come before the sum of offset and length below: an 8 byte length could make that sum
    // wrap round and pass as a short frame. Once set, the flag stays, as the start of the next
    // frame is unknown.
    if (length > kFrameLimit) {
      broken_ = true;
      return false;
    }
    frame.masked = (byte(1) & 0x80) != 0;
    unsigned char key[4] = {};
    if (frame.masked) {
      if (in.size() < at + 4) return false;
      for (int i = 0; i < 4; ++i) key[i] = byte(at + i);
      at += 4;
    }
    if (in.size() < at + length) return false;
    frame.opcode = byte(0) & 0x0f;
    frame.fin = (byte(0) & 0x80) != 0;
    frame.mask = (uint32_t{key[0]} << 24) | (uint32_t{key[1]} << 16) | (uint32_t{key[2]} << 8) | key[3];
    frame.payload = in.substr(at, length);
    for (size_t i = 0; frame.masked && i < frame.payload.size(); ++i) frame.payload[i] ^= static_cast<char>(key[i % 4]);
    in.erase(0, at + length);
    return true;
  }

 private:
  bool broken_ = false;
};

// The match is exact in case and in the single space after the colon. The leading line break keeps
// the name from matching inside another header; a value without a line end runs to the end of the
// text.
std::string HeaderValue(const std::string& head, const std::string& name) {
  const std::string marker = "\r\n" + name + ": ";
  const auto at = head.find(marker);
  if (at == std::string::npos) return {};
  const auto from = at + marker.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

}  // namespace

struct WebSocketPeer::Impl {
  Options options;
  LoopbackListener listener;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // Guards the keys, frames and connection count. The options need no lock: they are set before
  // the thread starts and only read after that.
  mutable std::mutex mutex;
  std::vector<std::string> keys;
  std::vector<ClientFrame> frames;
  int connections = 0;

  void Run();
  void Serve(int fd);
  bool ReadRequest(int fd, std::string& key);
  std::string Answer(const std::string& key) const;
  // Reads and records frames until the client closes, the peer stops or, with
  // stop_after_frame, one frame came. Slow: at read_rate bytes a second.
  void ReadFrames(int fd, bool stop_after_frame, bool answer_close, bool slow);
};

void WebSocketPeer::Impl::Run() {
  while (!stopping) {
    const int fd = listener.Accept(std::chrono::milliseconds(kPollMs));
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex);
      ++connections;
    }
    if (options.receive_buffer > 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer, sizeof(options.receive_buffer));
    Serve(fd);
    close(fd);
  }
}

bool WebSocketPeer::Impl::ReadRequest(int fd, std::string& key) {
  const auto deadline = std::chrono::steady_clock::now() + kRequestWait;
  std::string head;
  char block[4096];
  while (!stopping && std::chrono::steady_clock::now() < deadline &&
         head.find("\r\n\r\n") == std::string::npos && head.size() < kRequestLimit) {
    if (!WaitReadable(fd, kPollMs)) continue;
    const ssize_t got = recv(fd, block, sizeof block, 0);
    if (got <= 0) return false;
    head.append(block, static_cast<size_t>(got));
  }
  // Reached after a timeout, stop or oversized head too, so a key (empty if the header is absent)
  // is recorded even when the result is false. A client that closes early leaves none, so there
  // can be fewer keys than connections.
  key = HeaderValue(head, "Sec-WebSocket-Key");
  std::lock_guard lock(mutex);
  keys.push_back(key);
  return head.find("\r\n\r\n") != std::string::npos;
}

std::string WebSocketPeer::Impl::Answer(const std::string& key) const {
  std::string answer = "HTTP/1.1 " + options.status + "\r\n";
  if (options.upgrade_headers)
    answer += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + AcceptFor(key) + "\r\n";
  // Each extra header must bring its own line end; the last one here is the blank line that closes
  // the head.
  return answer + options.extra_headers + "\r\n";
}

void WebSocketPeer::Impl::Serve(int fd) {
  std::string key;
  if (!ReadRequest(fd, key)) return;
  // Joined into one buffer, so that the first frames can reach the client in the same read as the
  // handshake.
  SendAll(fd, Answer(key) + options.after_handshake);
  if (!options.after_pause.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendAll(fd, options.after_pause);
  }
  switch (options.ending) {
    case Ending::Drop:
      // Returning is what drops the connection: Run closes the socket after Serve.
      return;
    case Ending::CloseAfterFrame:
      ReadFrames(fd, true, false, false);
      return;
    case Ending::Hold:
      ReadFrames(fd, false, false, false);
      return;
    case Ending::AnswerCloseHold:
      ReadFrames(fd, false, true, false);
      return;
    case Ending::ReadSlowly:
      ReadFrames(fd, false, false, true);
      return;
    case Ending::Stall:
      while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      return;
  }
}

void WebSocketPeer::Impl::ReadFrames(int fd, bool stop_after_frame, bool answer_close, bool slow) {
  // A block is a fiftieth of a second's bytes, at least 1: at rate 1000 it is 20 bytes, and after
  // reading them the loop waits until 20 ms have passed since the start. Time in which the client
  // sends nothing still adds to the allowance.
  const size_t block_size = slow ? std::max<size_t>(1, std::min(kReadBlock, options.read_rate / 50)) : kReadBlock;
  std::vector<char> block(block_size);
  std::string in;
  FrameReader reader;
  const auto started = std::chrono::steady_clock::now();
  uint64_t taken = 0;
  while (!stopping) {
    if (slow) {
      // Keep to the rate: no more bytes than the time so far allows.
      const auto allowed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() *
                           static_cast<double>(options.read_rate);
      if (static_cast<double>(taken) >= allowed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
    }
    if (!WaitReadable(fd, kPollMs)) continue;
    const ssize_t got = recv(fd, block.data(), block.size(), 0);
    if (got <= 0) return;  // the client closed
    taken += static_cast<uint64_t>(got);
    in.append(block.data(), static_cast<size_t>(got));
    ClientFrame frame;
    while (reader.Next(in, frame)) {
      const bool close = frame.opcode == 8;
      {
        std::lock_guard lock(mutex);
        // Recorded before the close is answered, so a client that has the answer finds its close
        // frame in Frames().
        frames.push_back(std::move(frame));
      }
      if (close && answer_close) SendAll(fd, CloseFrame(options.close_answer));
      if (stop_after_frame) return;
    }
  }
}

WebSocketPeer::WebSocketPeer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->listener.Listening()) impl_->thread = std::thread([this] { impl_->Run(); });
}

WebSocketPeer::~WebSocketPeer() {
  // The flag goes first, so that a loop woken by the shutdown sees it. The join must end before
  // Impl is destroyed, since the thread works on it.
  impl_->stopping = true;
  impl_->listener.Shutdown();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int WebSocketPeer::Port() const { return impl_->listener.Listening() ? impl_->listener.Port() : 0; }

std::string WebSocketPeer::Address(const std::string& path) const {
  return "ws://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> WebSocketPeer::Keys() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->keys;
}

std::vector<WebSocketPeer::ClientFrame> WebSocketPeer::Frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}

size_t WebSocketPeer::FrameCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames.size();
}

int WebSocketPeer::Connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::string WebSocketPeer::Frame(int opcode, const std::string& payload, int first_byte_bits) {
  std::string frame(1, static_cast<char>(first_byte_bits | opcode));
  // The mask bit stays clear, as server frames are unmasked. A payload of 300 bytes gets 126,
  // 0x01, 0x2C.
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else if (payload.size() < 65536) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((uint64_t{payload.size()} >> shift) & 0xff);
  }
  return frame + payload;
}

std::string WebSocketPeer::CloseFrame(int code, const std::string& reason) {
  std::string payload;
  // The code goes highest byte first: 1000 becomes 0x03 0xE8.
  payload += static_cast<char>((code >> 8) & 0xff);
  payload += static_cast<char>(code & 0xff);
  return Frame(8, payload + reason);
}

std::string WebSocketPeer::AcceptFor(const std::string& key) {
  const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  // The 20 digest bytes encode to 28 characters plus a terminating zero, which the conversion to a
  // string relies on.
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return reinterpret_cast<char*>(encoded);
}

}  // namespace lwtest
