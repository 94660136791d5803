/*
 * Plays an HTTP/2 server over TLS whose behaviour is a script supplied by the test. The h2
 * functions turn arguments into wire bytes with hardly any checks, so a script can also send
 * frames in an order or with values that a regular server would not. H2Peer accepts connections
 * one after the other on its own thread, completes the TLS handshake and hands each one to the
 * script as an H2PeerConnection. A script calls Start() before it reads requests, because the
 * client's preface and SETTINGS come ahead of its other frames.
 */
#include "lwH2Peer.h"

#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <iostream>

#include "lwTestKitPaths.h"

namespace lwtest {

namespace h2 {

namespace {

void Put32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// An HPACK integer with an n-bit prefix whose high bits are `first`.
std::string Integer(uint32_t value, int bits, uint8_t first) {
  // A value below this mark fits in the prefix; otherwise the prefix is all ones and the rest
  // follows in groups of 7 bits, lowest first. Integer(300, 7, 0): most is 127, 173 is left,
  // giving 7f ad 01. A value equal to most still needs a final 00 byte.
  const uint32_t most = (1u << bits) - 1;
  std::string out;
  if (value < most) {
    out += static_cast<char>(first | value);
    return out;
  }
  out += static_cast<char>(first | most);
  value -= most;
  while (value >= 128) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

// The high bit of the length byte stays 0, which marks the text as plain and not Huffman-coded.
std::string Literal(const std::string& text) { return Integer(text.size(), 7, 0) + text; }

}  // namespace

// The length field has 24 bits, so the payload must stay below 16 MiB. The client's frame size
// limit is not checked here.
std::string Encode(const Frame& frame) {
  std::string out;
  const auto length = static_cast<uint32_t>(frame.payload.size());
  out += static_cast<char>((length >> 16) & 0xff);
  out += static_cast<char>((length >> 8) & 0xff);
  out += static_cast<char>(length & 0xff);
  out += static_cast<char>(frame.type);
  out += static_cast<char>(frame.flags);
  // The top bit of the stream number is reserved and is sent as 0.
  Put32(out, frame.stream & 0x7fffffff);
  return out + frame.payload;
}

// Each entry takes six bytes: {4, 65535} becomes 00 04 00 00 ff ff. An empty list gives a SETTINGS
// frame without payload, which is valid.
std::string Settings(const std::vector<std::pair<uint16_t, uint32_t>>& entries) {
  std::string payload;
  for (const auto& [id, value] : entries) {
    payload += static_cast<char>(id >> 8);
    payload += static_cast<char>(id & 0xff);
    Put32(payload, value);
  }
  return Encode({kSettings, 0, 0, payload});
}

std::string SettingsAck() { return Encode({kSettings, kAck, 0, ""}); }

std::string Block(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string block;
  // The 00 byte means a literal field with a literal name that is not added to the dynamic table,
  // so these blocks leave the client's HPACK state as it was.
  for (const auto& [name, value] : fields) block += '\0' + Literal(name) + Literal(value);
  return block;
}

// 0x40 is a literal that the client also adds to its dynamic table, where DynamicReference() can
// point to it afterwards.
std::string IndexedLiteral(const std::string& name, const std::string& value) {
  return '\x40' + Literal(name) + Literal(value);
}

// The static table fills indexes 1 to 61, so the newest dynamic entry is index 1 here and 62 on
// the wire: one byte, 0xbe. Every further insertion moves older entries up by one.
std::string DynamicReference(int index) { return Integer(61 + index, 7, 0x80); }

std::string TableSizeUpdate(uint32_t size) { return Integer(size, 5, 0x20); }

// The flags go out as given. Without kEndHeaders the block is unfinished, and a Continuation() on
// the same stream must come next.
std::string Headers(uint32_t stream, const std::string& block, uint8_t flags) {
  return Encode({kHeaders, flags, stream, block});
}

std::string Continuation(uint32_t stream, const std::string& block, uint8_t flags) {
  return Encode({kContinuation, flags, stream, block});
}

std::string Data(uint32_t stream, const std::string& bytes, bool endStream) {
  return Encode({kData, static_cast<uint8_t>(endStream ? kEndStream : 0), stream, bytes});
}

std::string Ping(uint64_t opaque) {
  std::string payload;
  Put32(payload, static_cast<uint32_t>(opaque >> 32));
  Put32(payload, static_cast<uint32_t>(opaque));
  return Encode({kPing, 0, 0, payload});
}

// The frame carries no data, just the length byte and the zeros: padding 255 makes a payload of
// 256 bytes. All of it counts against the flow-control window.
std::string PaddedData(uint32_t stream, uint8_t padding) {
  return Encode({kData, kPadded, stream, static_cast<char>(padding) + std::string(padding, '\0')});
}

std::string GoAway(uint32_t lastStream, uint32_t code, const std::string& debug) {
  std::string payload;
  Put32(payload, lastStream);
  Put32(payload, code);
  return Encode({kGoAway, 0, 0, payload + debug});
}

// The increment is sent unchecked, so a script can also send 0, which the protocol forbids.
std::string WindowUpdate(uint32_t stream, uint32_t increment) {
  std::string payload;
  Put32(payload, increment);
  return Encode({kWindowUpdate, 0, stream, payload});
}

std::string Priority(uint32_t stream) {
  std::string payload;
  Put32(payload, 0);
  // The weight on the wire is one less than its meaning, so 0x0f stands for 16.
  payload += '\x0f';
  return Encode({kPriority, 0, stream, payload});
}

std::string RstStream(uint32_t stream, uint32_t code) {
  std::string payload;
  Put32(payload, code);
  return Encode({kRstStream, 0, stream, payload});
}

std::string PushPromise(uint32_t stream, uint32_t promised, const std::string& block) {
  std::string payload;
  Put32(payload, promised);
  return Encode({kPushPromise, kEndHeaders, stream, payload + block});
}

// An empty body puts END_STREAM on the HEADERS frame, and the loop below sends nothing.
std::string Response(uint32_t stream, int status, const std::string& body) {
  std::string out = Headers(stream, Block({{":status", std::to_string(status)},
                                           {"content-length", std::to_string(body.size())}}),
                            static_cast<uint8_t>(kEndHeaders | (body.empty() ? kEndStream : 0)));
  // 16384 bytes is the largest payload a client must accept without announcing more. A body of
  // 40000 goes out as 16384, 16384 and 7232, with END_STREAM on the last. The client's
  // flow-control window is not consulted.
  constexpr size_t kChunk = 16384;
  for (size_t at = 0; at < body.size(); at += kChunk)
    out += Data(stream, body.substr(at, kChunk), at + kChunk >= body.size());
  return out;
}

}  // namespace h2

// Returns false when the client closes, on an error, or when the socket's receive timeout passes.
// A size of 0 succeeds without reading, as frames with an empty payload need.
bool H2PeerConnection::ReadExactly(std::string& out, size_t size) {
  out.resize(size);
  size_t got = 0;
  while (got < size) {
    const int n = SSL_read(ssl_, out.data() + got, static_cast<int>(size - got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void H2PeerConnection::Note(const h2::Frame& frame) {
  if (frame.type == h2::kPing && (frame.flags & h2::kAck)) ++pingAcks_;
}

std::optional<h2::Frame> H2PeerConnection::ReadFrame() {
  std::string head;
  if (!ReadExactly(head, 9)) return std::nullopt;
  // The cast keeps a byte of 0x80 or more from turning negative before it is shifted.
  const auto byte = [&](int i) { return static_cast<uint8_t>(head[i]); };
  h2::Frame frame;
  const size_t length = (size_t{byte(0)} << 16) | (size_t{byte(1)} << 8) | byte(2);
  frame.type = byte(3);
  frame.flags = byte(4);
  frame.stream = ((uint32_t{byte(5)} << 24) | (uint32_t{byte(6)} << 16) |
                  (uint32_t{byte(7)} << 8) | byte(8)) & 0x7fffffff;
  if (!ReadExactly(frame.payload, length)) return std::nullopt;
  Note(frame);
  return frame;
}

// The server's SETTINGS go out ahead of the acknowledgement, since they must be the first frame it
// sends. If the client names a setting twice, the later value stays in clientSettings_.
bool H2PeerConnection::Start(const std::vector<std::pair<uint16_t, uint32_t>>& settings) {
  std::string preface;
  if (!ReadExactly(preface, 24) || preface != "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") return false;
  auto first = ReadFrame();
  if (!first || first->type != h2::kSettings) return false;
  for (size_t at = 0; at + 6 <= first->payload.size(); at += 6) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(first->payload[at + i]); };
    clientSettings_[static_cast<uint16_t>((byte(0) << 8) | byte(1))] =
        (uint32_t{byte(2)} << 24) | (uint32_t{byte(3)} << 16) | (uint32_t{byte(4)} << 8) | byte(5);
  }
  return Send(h2::Settings(settings) + h2::SettingsAck());
}

// A request whose body was cut off is returned and counted too; its whole flag is then false.
std::optional<H2PeerConnection::Request> H2PeerConnection::ReadRequest(bool wholeBody) {
  std::optional<Request> request = ReadRequestFrames(wholeBody);
  if (request) ++requests_;
  return request;
}

// Follows a single stream: the first HEADERS frame picks it, and other frames, such as
// acknowledgements, window updates or other streams, are read and dropped. If the connection ends
// first, the result is what had arrived, or nothing when no HEADERS came.
std::optional<H2PeerConnection::Request> H2PeerConnection::ReadRequestFrames(bool wholeBody) {
  std::optional<Request> request;
  while (auto frame = ReadFrame()) {
    if (frame->type == h2::kHeaders && !request) {
      request.emplace();
      request->stream = frame->stream;
      // The client sends ":method" first, as a literal or from the static table.
      const auto index = static_cast<uint8_t>(frame->payload.empty() ? 0 : frame->payload[0]);
      // 0x82 and 0x83 are references to the static table's entries 2 and 3, GET and POST. A method
      // sent in any other way shows as "?".
      request->method = index == 0x82 ? "GET" : index == 0x83 ? "POST" : "?";
      request->whole = (frame->flags & h2::kEndStream) != 0;
      if (request->whole || !wholeBody) return request;
    } else if (frame->type == h2::kData && request && frame->stream == request->stream) {
      request->body += frame->payload;
      if (frame->flags & h2::kEndStream) {
        request->whole = true;
        return request;
      }
    }
  }
  return request;
}

bool H2PeerConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads on so that late frames are taken in and ping answers still counted. It ends when a read
// fails, which includes a client that stays silent until the receive timeout.
void H2PeerConnection::WaitForClose() {
  while (ReadFrame()) {
  }
}

namespace {

// The client's list holds names that each follow a length byte, so "h2" is 02 68 32 and at moves
// on by 3. A list without it fails the handshake, and the script does not run for that connection.
// The result points into the client's list, which OpenSSL allows.
int SelectH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
             unsigned inLength, void*) {
  for (unsigned at = 0; at < inLength; at += 1 + in[at]) {
    if (in[at] == 2 && at + 3 <= inLength && in[at + 1] == 'h' && in[at + 2] == '2') {
      *out = in + at + 1;
      *outLength = 2;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

H2Peer::H2Peer(Script script) : script_(std::move(script)) {
  // OpenSSL writes with write(): a client that has gone must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (!listener_.Listening() || !EnsureCertificates()) return;
  context_ = SSL_CTX_new(TLS_server_method());
  const std::string certs = CertDir();
  if (SSL_CTX_use_certificate_chain_file(context_, (certs + "/server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, (certs + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    std::cerr << "lwtest: the h2 peer cannot load the sandbox certificate\n";
    SSL_CTX_free(context_);
    context_ = nullptr;
    return;
  }
  SSL_CTX_set_alpn_select_cb(context_, SelectH2, nullptr);
  // Started last, as Serve() uses context_ from its first connection on. After an early return
  // above there is no thread, and the destructor allows for that.
  thread_ = std::thread([this] { Serve(); });
}

// The order matters: the flag and the listener's shutdown let Serve() leave its loop, the join
// waits for a script still running, and only then may the context it uses be freed.
H2Peer::~H2Peer() {
  stopping_ = true;
  listener_.Shutdown();
  if (thread_.joinable()) thread_.join();
  if (context_) SSL_CTX_free(context_);
}

std::string H2Peer::Url(const std::string& path) const {
  return "https://localhost:" + std::to_string(listener_.Port()) + path;
}

void H2Peer::Serve() {
  while (!stopping_) {
    // Waits at most 100 ms at a time, so stopping_ is looked at regularly even when nobody
    // connects.
    const int fd = listener_.Accept(std::chrono::milliseconds(100));
    if (fd < 0) continue;
    // Limits each single read or write to five seconds, so a silent client cannot hold this
    // thread, and with it the destructor, forever.
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      H2PeerConnection connection(ssl, fd, requests_);
      // The script gets the connection's number, counted from 0. Failed handshakes are not
      // counted.
      script_(connection, connections_++);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // OpenSSL keeps its errors per thread; one left over from this connection could be taken for a
    // failure of the next.
    ERR_clear_error();
    // SSL_set_fd() does not hand over the descriptor, so SSL_free() leaves it open and it is
    // closed here.
    close(fd);
  }
}

}  // namespace lwtest
