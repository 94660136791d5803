// The server side of one HTTP/2 connection as nghttp2 keeps it: framing, HPACK, flow control
// and the streams of the client's requests, with the bounds on what a client can make the
// server hold or do. It does no I/O and takes no lock: its owner feeds it the bytes the client
// sent, sends the bytes it hands out, and serialises every call (lwH2ServerConnection does, on
// its event loop).
//
// What a client cannot make it hold or do beyond a bound:
//   - a header list over the header limit (name + value + 32 bytes per field, as RFC 9113
//     counts it): the fields beyond it are dropped as they are decoded and the request is
//     answered 431; more than kContinuationLimit CONTINUATION frames end the connection;
//   - an HPACK table larger than 4096 bytes (SETTINGS_HEADER_TABLE_SIZE, nghttp2's default);
//   - a body over the body limit: answered 413 at once, the rest of it dropped as it comes;
//   - the bodies of all its requests not yet handed out together over kBodyBudget body limits
//     (one HTTP/1.1 connection holds one): the request whose data goes past it is answered 503;
//   - more than maxStreams requests at once: SETTINGS_MAX_CONCURRENT_STREAMS, and a stream
//     reset while its entry point still runs counts until that returns, so opening and
//     resetting streams (rapid reset) cannot queue more work than that; more than
//     kResetBurst resets (then kResetRate a second) end the connection with GOAWAY;
//   - frames that ask for work and carry no request (PING, SETTINGS, PRIORITY, RST_STREAM,
//     empty DATA and CONTINUATION, unknown types): more than kIdleFrameBurst within a second end
//     the connection with GOAWAY ENHANCE_YOUR_CALM; acknowledgements the client does not read
//     are held for at most kOutboundAckLimit frames;
//   - time: a request not complete within the read time-out, and a response that makes no
//     progress (a window kept closed) within the write time-out, are reset (ExpireStreams).
#pragma once

#include <nghttp2/nghttp2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lwOpenFile.h"
#include "lwSourceView.h"
#include "lwServerRequest.h"

namespace lw::detail {

// A response as the session sends it: the status, the fields (lower-case names, checked), and
// the body from memory or from an open file, read a frame at a time as the client's windows
// allow.
struct H2Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> fields;
  bool hasBody = true;  // false for HEAD, 204, 304: the HEADERS frame ends the stream
  std::string content;
  std::shared_ptr<const OpenFile> file;  // set: the body is `length` bytes of it from `offset`
  uint64_t offset = 0;
  uint64_t length = 0;
  // set: the body is the source page, made a piece at a time as the windows allow (its length
  // is not known before; `content` then holds the piece being sent)
  std::shared_ptr<SourceView> source;
};

// What the log needs of one finished stream.
struct H2Finished {
  std::string method;
  std::string target;
  int status = 0;  // 0: no response was sent
  uint64_t bytes = 0;
  std::string referer;
  std::string userAgent;
  std::chrono::steady_clock::duration taken{};
};

class H2ServerSession {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t headerLimit = 16 * 1024;
    std::size_t bodyLimit = 1024 * 1024;
    uint32_t maxStreams = 100;
  };
  static constexpr std::size_t kContinuationLimit = 8;
  static constexpr std::size_t kOutboundAckLimit = 1000;
  static constexpr int kIdleFrameBurst = 1000;
  static constexpr uint64_t kResetBurst = 200;
  static constexpr uint64_t kResetRate = 50;
  static constexpr std::size_t kBodyBudget = 4;

  // One request of the connection.
  struct Stream {
    lwServerRequest request;
    std::size_t headerBytes = 0;
    bool headDone = false;
    bool requestDone = false;   // END_STREAM arrived (or the request was refused)
    int refusal = 0;            // 413, 431 or 503: answered so without the router
    bool dispatched = false;    // handed to the owner (TakeReady)
    bool taken = false;         // its request taken (TakeRequest): an answer is coming
    bool responded = false;
    bool responseDone = false;  // END_STREAM sent
    Clock::time_point opened = Clock::now();
    Clock::time_point lastProgress = Clock::now();  // of the response
    // The response being sent.
    H2Response response;
    std::size_t contentSent = 0;
    uint64_t fileSent = 0;
    int status = 0;
    uint64_t bytes = 0;
    H2Finished log;  // filled when the request is taken
    // Set when the stream closes, for an entry point still to run for it (on another thread).
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  };

  // Queues the server's SETTINGS.
  explicit H2ServerSession(Limits limits);
  ~H2ServerSession();
  H2ServerSession(const H2ServerSession&) = delete;
  H2ServerSession& operator=(const H2ServerSession&) = delete;

  // Takes bytes the client sent; false once the session has ended (a protocol error or a
  // flood: the GOAWAY that says so is in the output).
  bool Receive(const uint8_t* data, std::size_t size);
  // Appends what is to be sent now to out, up to about `most` bytes.
  void TakeOutput(std::string& out, std::size_t most);

  // The streams whose request is complete (or refused), each once, in the order they became so.
  std::vector<int32_t> TakeReady();
  // An open stream, or nullptr once it has closed.
  Stream* Find(int32_t id);
  // The request of a stream handed out by TakeReady, as plug-ins see it; what the log needs
  // of it stays with the stream.
  lwServerRequest TakeRequest(Stream& stream, const std::string& remoteAddress);
  // Sends the response of a stream handed out by TakeReady. A stream that has closed meanwhile
  // (reset by the client) only stops counting against the stream limit.
  void Respond(int32_t id, H2Response response);

  // The streams that closed since the last call, for the access log.
  std::vector<H2Finished> TakeFinished() { return std::exchange(finished_, {}); }

  // No new streams: GOAWAY, then the session ends once the open ones have.
  void GoAway();
  // Ends the session now with GOAWAY and `code`.
  void Terminate(uint32_t code);
  // Still has frames to read or write.
  bool Alive() const;
  // Takes more frames from the client.
  bool WantsRead() const;
  // Holds output it could not hand out yet beyond what a reader should buffer.
  bool OutputBacklogged() const;
  // No stream open and no entry point running for a closed one.
  bool Idle() const { return streams_.empty() && orphans_.empty(); }
  std::size_t OpenStreams() const { return streams_.size(); }
  std::size_t BufferedBodies() const { return bufferedBodies_; }
  const std::string& EndReason() const { return endReason_; }

  // The earliest time at which ExpireStreams has something to do.
  std::optional<Clock::time_point> NextDeadline(Clock::duration readTimeout, Clock::duration writeTimeout) const;
  // Resets every stream whose request has not arrived within readTimeout of its start, or whose
  // response has made no progress for writeTimeout.
  void ExpireStreams(Clock::time_point now, Clock::duration readTimeout, Clock::duration writeTimeout);

 private:
  static int OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* hd, void* self);
  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      std::size_t nameLength, const uint8_t* value, std::size_t valueLength, uint8_t flags,
                      void* self);
  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnDataChunk(nghttp2_session*, uint8_t flags, int32_t streamId, const uint8_t* data,
                         std::size_t length, void* self);
  static int OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnStreamClose(nghttp2_session*, int32_t streamId, uint32_t errorCode, void* self);
  static ssize_t ReadBody(nghttp2_session*, int32_t streamId, uint8_t* buf, std::size_t length,
                          uint32_t* flags, nghttp2_data_source* source, void* self);

  bool CountIdleFrame();
  void MarkReady(int32_t id, Stream& stream);
  void Refuse(int32_t id, Stream& stream, int status);
  void AddField(Stream& stream, std::string name, std::string value);
  void Reset(int32_t id, uint32_t code);
  void DropBody(Stream& stream);

  Limits limits_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, Stream> streams_;
  std::set<int32_t> orphans_;  // closed streams whose entry point has not answered yet
  std::vector<int32_t> ready_;
  std::vector<H2Finished> finished_;
  std::string endReason_;
  std::size_t bufferedBodies_ = 0;  // of the requests not yet taken
  bool ended_ = false;
  int idleFrames_ = 0;
  Clock::time_point idleWindowStart_ = Clock::now();
};

}  // namespace lw::detail
