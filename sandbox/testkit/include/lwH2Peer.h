// A scripted HTTP/2 server over TLS (ALPN h2, a sandbox-CA certificate for localhost), for the
// frames a well-behaved server library refuses to send: floods, endless CONTINUATION frames,
// oversized header lists, pushes, GOAWAYs mid-response. Frames and HPACK blocks are written by
// hand (literal fields, no Huffman coding), so a script says exactly what goes on the wire.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lwLoopbackListener.h"

namespace lwtest {

// Frame types and flags of RFC 9113.
namespace h2 {
enum Type : uint8_t {
  kData = 0, kHeaders = 1, kPriority = 2, kRstStream = 3, kSettings = 4, kPushPromise = 5,
  kPing = 6, kGoAway = 7, kWindowUpdate = 8, kContinuation = 9
};
enum Flag : uint8_t { kEndStream = 1, kAck = 1, kEndHeaders = 4, kPadded = 8 };
enum Code : uint32_t {
  kNoError = 0, kProtocolError = 1, kInternalError = 2, kRefusedStream = 7, kEnhanceYourCalm = 11
};
enum Setting : uint16_t {
  kHeaderTableSize = 1, kEnablePush = 2, kInitialWindowSize = 4, kMaxHeaderListSize = 6
};

struct Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t stream = 0;
  std::string payload;
};

std::string Encode(const Frame& frame);
std::string Settings(const std::vector<std::pair<uint16_t, uint32_t>>& entries = {});
std::string SettingsAck();
// An HPACK block of literal fields without indexing.
std::string Block(const std::vector<std::pair<std::string, std::string>>& fields);
// HPACK pieces: a literal field that enters the dynamic table, a reference to dynamic entry
// `index` (1: the newest), a dynamic table size update.
std::string IndexedLiteral(const std::string& name, const std::string& value);
std::string DynamicReference(int index);
std::string TableSizeUpdate(uint32_t size);
std::string Headers(uint32_t stream, const std::string& block, uint8_t flags = kEndHeaders);
std::string Continuation(uint32_t stream, const std::string& block, uint8_t flags = 0);
std::string Data(uint32_t stream, const std::string& bytes, bool endStream);
std::string Ping(uint64_t opaque = 0);
// DATA whose payload is only padding: `padding` bytes of it, no data.
std::string PaddedData(uint32_t stream, uint8_t padding);
std::string GoAway(uint32_t lastStream, uint32_t code = kNoError, const std::string& debug = "");
std::string WindowUpdate(uint32_t stream, uint32_t increment);
// PRIORITY: depends on stream 0, weight 16.
std::string Priority(uint32_t stream);
std::string RstStream(uint32_t stream, uint32_t code);
std::string PushPromise(uint32_t stream, uint32_t promised, const std::string& block);
// HEADERS ":status" and a content-length, then the body in DATA frames of 16 KiB.
std::string Response(uint32_t stream, int status, const std::string& body);
}  // namespace h2

// One accepted connection, as a script sees it. Every read and write waits at most 5 s.
class H2PeerConnection {
 public:
  struct Request {
    uint32_t stream = 0;
    std::string method;
    std::string body;
    bool whole = false;  // END_STREAM arrived
  };

  H2PeerConnection(SSL* ssl, int fd, std::atomic<int>& requests)
      : ssl_(ssl), fd_(fd), requests_(requests) {}

  // Reads the client preface and its SETTINGS (kept in ClientSettings()), and sends our
  // SETTINGS (entries as given) and the ACK of the client's.
  bool Start(const std::vector<std::pair<uint16_t, uint32_t>>& settings = {});
  std::optional<h2::Frame> ReadFrame();
  // Reads frames until a request's HEADERS (and, with wholeBody, its END_STREAM) arrived, and
  // counts it in the server's Requests().
  std::optional<Request> ReadRequest(bool wholeBody = true);
  bool Send(const std::string& bytes);
  // Sends nothing more and waits until the client closes (or 5 s pass).
  void WaitForClose();
  const std::map<uint16_t, uint32_t>& ClientSettings() const { return clientSettings_; }
  int PingAcks() const { return pingAcks_; }

 private:
  bool ReadExactly(std::string& out, size_t size);
  std::optional<Request> ReadRequestFrames(bool wholeBody);
  void Note(const h2::Frame& frame);

  SSL* ssl_;
  int fd_;
  std::atomic<int>& requests_;
  std::map<uint16_t, uint32_t> clientSettings_;
  int pingAcks_ = 0;
  std::string pendingMethod_;
};

// Listens on 127.0.0.1 and runs the script on each connection, one after the other, with the
// connection's number (0 for the first).
class H2Peer {
 public:
  using Script = std::function<void(H2PeerConnection&, int)>;

  explicit H2Peer(Script script);
  ~H2Peer();
  H2Peer(const H2Peer&) = delete;
  H2Peer& operator=(const H2Peer&) = delete;

  bool Ready() const { return context_ != nullptr && listener_.Listening(); }
  std::string Url(const std::string& path) const;  // "https://localhost:<port>" + path
  int Connections() const { return connections_; }
  int Requests() const { return requests_; }

 private:
  void Serve();

  LoopbackListener listener_;
  SSL_CTX* context_ = nullptr;
  Script script_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  std::atomic<int> requests_ = 0;
  std::thread thread_;
};

}  // namespace lwtest
