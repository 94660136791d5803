// The client side of one HTTP/2 connection as nghttp2 keeps it: framing, HPACK, flow control
// and the streams of the requests on it, with the bounds on what a server can make us hold.
// It does no I/O and takes no lock: its owner feeds it the bytes the server sent, sends the
// bytes it hands out, and serialises every call (lwH2Connection does, on its I/O thread).
//
// What a server cannot make it hold beyond a bound:
//   - a header list over the header limit (name + value + 32 bytes per field, as RFC 9113
//     counts it): the stream fails with HeaderTooLarge and is reset;
//   - a header block (HEADERS and its CONTINUATION frames, frame headers included) over the
//     header limit, or more than kContinuationLimit CONTINUATION frames: the connection ends,
//     since a block cut short leaves HPACK's state unknown;
//   - an HPACK table larger than kHeaderTableSize (announced in SETTINGS; a bigger table size
//     update is a compression error that ends the connection);
//   - pushed streams: push is refused (SETTINGS_ENABLE_PUSH 0), a PUSH_PROMISE ends it;
//   - PING, SETTINGS and PRIORITY frames: answered, but more than kControlFrameBurst within one
//     second end the connection;
//   - a body over the body limit: the stream fails with BodyTooLarge and is reset.
#pragma once

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lwBodyPlan.h"
#include "lwErrorState.h"
#include "lwHTTPResponse.h"
#include "lwLimits.h"
#include "lwPageFaulter.h"

namespace lw::detail {

struct lwH2Request {
  std::string method = "GET";
  std::string authority;  // the Host header's value
  std::string path = "/";
  std::string contentType;  // with a body only
  std::string_view acceptEncoding;  // sent when not empty
  std::string body;
  bool hasBody = false;
  // Fields of the caller's, names in lower case; a user-agent or accept here replaces ours.
  std::vector<std::pair<std::string, std::string>> fields;
  // A body read as it is sent instead of `body` (on the connection's I/O thread, while the
  // request's thread waits), with its length when known.
  lwBodyReader* bodyReader = nullptr;
  // As lwReadLimits has them: called on the connection's I/O thread, a failure resets the
  // stream. With a sink, the body limit does not apply.
  std::function<lwFailure(std::string_view)> sink;
  std::function<lwFailure(const lwHTTPResponse&)> onHead;
  // Threads that fault in a large response body's pages ahead of it (lwPageFaulter); 0: none.
  int prefaultThreads = lwPrefaultThreads();
};

// One request and its response. Shared by the session and the thread waiting for it; the
// session's owner guards every member with the lock it serialises the session with, and
// waits on `finished` with it: the session lists the stream in TakeFinished() when it closes
// or fails, for the owner to signal (its deadlines only ever move later, so nothing else
// needs to wake the waiting thread).
struct lwH2Stream {
  using Clock = std::chrono::steady_clock;

  lwH2Request request;
  uint64_t bodyLimit = kDefaultBodyLimit;
  int32_t id = -1;
  size_t bodySent = 0;        // request body bytes handed to the session
  bool headersSent = false;   // the request's first frame went out: it may have been seen
  bool requestSent = false;   // the whole request went out (END_STREAM)
  bool headDone = false;      // the final response head arrived
  bool anyReceived = false;   // some frame of the response arrived
  bool closed = false;        // nothing more will happen on the stream
  bool unprocessed = false;   // the server said it did not process it (REFUSED_STREAM, GOAWAY)
  bool resetSent = false;     // we reset it (nghttp2 does, for a response that breaks the rules)
  int interim = 0;
  uint64_t headerListBytes = 0;
  std::optional<uint64_t> announcedLength;
  // The request's last frame sent, or the last response bytes (header field, DATA payload)
  // received for it.
  Clock::time_point lastProgress = Clock::now();
  Clock::time_point sentAt;                        // when the whole request had gone out
  lwFailure failure;
  std::unique_ptr<lwHTTPResponse> response = std::make_unique<lwHTTPResponse>();
  std::optional<lwPageFaulter> faulter;
  size_t faulterTold = 0;  // the body size the faulter last heard of
  std::condition_variable finished;
};

class lwH2Session {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    uint32_t headerLimit = kDefaultHeaderLimit;
  };
  static constexpr uint32_t kHeaderTableSize = 4096;
  static constexpr size_t kContinuationLimit = 8;
  static constexpr int kControlFrameBurst = 1000;
  // Flow-control windows we grant: big enough that a large body over loopback never waits for
  // a WINDOW_UPDATE; what arrives is taken into the body at once, within the body limit.
  static constexpr int32_t kStreamWindow = 16 << 20;
  static constexpr int32_t kConnectionWindow = 64 << 20;

  // Queues the client preface and our SETTINGS.
  explicit lwH2Session(Limits limits);
  ~lwH2Session();
  lwH2Session(const lwH2Session&) = delete;
  lwH2Session& operator=(const lwH2Session&) = delete;

  // Starts a stream for the request (nghttp2 holds it back while the server's
  // SETTINGS_MAX_CONCURRENT_STREAMS are in use). Fails when the session takes no new stream.
  lwFailure Submit(const std::shared_ptr<lwH2Stream>& stream);
  // Takes bytes the server sent. A failure ends the session: every open stream fails with it.
  lwFailure Receive(const uint8_t* data, size_t size);
  // Appends what is to be sent now to out, up to about `most` bytes.
  void TakeOutput(std::string& out, size_t most);
  // Resets a stream its caller gave up on.
  void Cancel(const std::shared_ptr<lwH2Stream>& stream);
  // The connection is gone (or ends now): every open stream fails with the failure.
  void End(const lwFailure& failure);
  // Queues a GOAWAY: no new stream will be started.
  void GoAway();

  // The streams that closed or failed since the last call, for their waiting threads.
  std::vector<std::shared_ptr<lwH2Stream>> TakeFinished();

  bool Alive() const;            // can still carry frames
  bool AcceptsStreams() const;   // alive, no GOAWAY either way, stream ids left
  size_t OpenStreams() const { return streams_.size(); }
  const lwFailure& Failure() const { return failure_; }
  // Why the connection ended when the server closed it: its GOAWAY's error code and words when
  // it sent one.
  lwFailure ServerEnded() const;
  // When bytes of a response (header field, DATA payload) last arrived on any stream.
  Clock::time_point LastResponseBytes() const { return lastResponseBytes_; }

 private:
  static int OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* hd, void* self);
  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t flags,
                      void* self);
  static int OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnDataChunk(nghttp2_session*, uint8_t flags, int32_t streamId, const uint8_t* data,
                         size_t length, void* self);
  static int OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnStreamClose(nghttp2_session*, int32_t streamId, uint32_t errorCode, void* self);
  static int OnInvalidFrame(nghttp2_session*, const nghttp2_frame* frame, int libError, void* self);
  static ssize_t ReadBody(nghttp2_session*, int32_t streamId, uint8_t* buf, size_t length,
                          uint32_t* flags, nghttp2_data_source* source, void* self);

  lwH2Stream* Find(int32_t id) const;
  // Fails one stream and resets it; the session goes on.
  void FailStream(lwH2Stream& stream, lwFailure failure);
  bool CountControlFrame();
  // The failure for a connection error nghttp2 found (and said in a GOAWAY), when it found one.
  std::optional<lwFailure> BrokenRules() const;
  void AppendBody(lwH2Stream& stream, const uint8_t* data, size_t length);
  void ResponseBytesArrived(lwH2Stream& stream);

  Limits limits_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<lwH2Stream>> streams_;  // open streams by id
  std::vector<std::shared_ptr<lwH2Stream>> finished_;
  lwFailure failure_;       // what ended the session
  lwFailure pendingFailure_;  // set by a callback that ends the session
  std::string protocolError_;  // nghttp2's words for a connection error it found
  std::string invalidFrame_;   // the last frame nghttp2 refused, and why
  std::string goawaySent_;     // the error code and reason of nghttp2's GOAWAY for an error
  std::string goawayCause_;    // the error code and words of the server's GOAWAY
  uint64_t headerBlockBytes_ = 0;  // of the header block being received
  bool goawayReceived_ = false;
  int controlFrames_ = 0;
  Clock::time_point controlWindowStart_ = Clock::now();
  Clock::time_point lastResponseBytes_ = Clock::now();
};

}  // namespace lw::detail
