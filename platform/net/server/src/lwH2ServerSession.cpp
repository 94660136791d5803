// nghttp2's server session with the server's bounds around it.
#include "lwH2ServerSession.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "lwH2Field.h"
#include "lwHTMLText.h"

namespace lw::detail {
namespace {

// Feeds the client's bytes to nghttp2 and turns its callbacks into requests to serve and frames to
// send. Receive runs the receiving callbacks, which build a Stream in streams_ and put its id in
// ready_ once the request is complete or refused. The owner gets the ids from TakeReady, takes the
// request and passes the answer to Respond; TakeOutput then drives the sending and pulls body
// bytes through ReadBody. OnStreamClose erases the Stream, so a Stream pointer must not be kept
// across Receive or TakeOutput.
constexpr std::size_t kBackloggedFrames = 256;

H2ServerSession& Self(void* self) { return *static_cast<H2ServerSession*>(self); }

std::string_view View(const uint8_t* data, std::size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}


// Meaningful for HEADERS and DATA alone: the same bit is ACK on SETTINGS and PING, so callers
// check the frame type first.
bool EndsStream(const nghttp2_frame* frame) { return (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0; }

// The text must be digits to its end: "42" gives 42, while "", "42a", "-1" and a number too large
// for 64 bits give nullopt.
std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

H2ServerSession::H2ServerSession(Limits limits) : limits_(limits) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, OnBeginFrame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, OnFrameSent);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
  nghttp2_session_callbacks_set_error_callback2(
      callbacks, [](nghttp2_session*, int, const char* message, std::size_t length, void* self) {
        if (Self(self).endReason_.empty()) Self(self).endReason_.assign(message, length);
        return 0;
      });

  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  nghttp2_option_set_max_continuations(options, kContinuationLimit);
  nghttp2_option_set_max_outbound_ack(options, kOutboundAckLimit);
  nghttp2_option_set_stream_reset_rate_limit(options, kResetBurst, kResetRate);
  // Closed streams are kept only for RFC 7540's priority tree, which is not used here.
  nghttp2_option_set_no_closed_streams(options, 1);
  // nghttp2 copies what it needs from the callbacks and options, so both can be freed right after.
  // `this` comes back to the callbacks as `self`.
  nghttp2_session_server_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);

  // These values inform the client. OnHeader and OnBeginHeaders do their own counting, since a
  // client may send before it has seen them.
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits_.maxStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(limits_.headerLimit)},
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_NO_RFC7540_PRIORITIES, 1},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
}

H2ServerSession::~H2ServerSession() { nghttp2_session_del(session_); }

bool H2ServerSession::Receive(const uint8_t* data, std::size_t size) {
  if (ended_) return false;
  // No callback here pauses nghttp2, so a non-negative result means the whole input was consumed
  // and nothing has to be fed again.
  const ssize_t used = nghttp2_session_mem_recv(session_, data, size);
  if (used < 0) {
    if (endReason_.empty()) endReason_ = nghttp2_strerror(static_cast<int>(used));
    // Does nothing if a callback has already ended the session, so a flood found by OnBeginFrame
    // keeps its own error code.
    Terminate(used == NGHTTP2_ERR_FLOODED ? NGHTTP2_ENHANCE_YOUR_CALM : NGHTTP2_PROTOCOL_ERROR);
    return false;
  }
  // nghttp2 answers many protocol errors itself, queueing a GOAWAY and returning a normal count;
  // want_read turning zero is how that shows.
  return !ended_ && nghttp2_session_want_read(session_) != 0;
}

void H2ServerSession::TakeOutput(std::string& out, std::size_t most) {
  // The size is checked before a chunk is fetched, so out can pass `most` by one chunk: with most
  // at 65536 and 65000 bytes held, a 16393-byte frame makes 81393.
  while (out.size() < most) {
    const uint8_t* data = nullptr;
    const ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length <= 0) {
      if (length < 0) {
        ended_ = true;
        if (endReason_.empty()) endReason_ = nghttp2_strerror(static_cast<int>(length));
      }
      return;
    }
    // The chunk belongs to nghttp2 and is valid until the next mem_send, so it is copied at once.
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  }
}

// An id stays in ready_ even if its stream closes first, so the caller must expect Find to return
// nullptr.
std::vector<int32_t> H2ServerSession::TakeReady() { return std::exchange(ready_, {}); }

H2ServerSession::Stream* H2ServerSession::Find(int32_t id) {
  auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : &found->second;
}

lwServerRequest H2ServerSession::TakeRequest(Stream& stream, const std::string& remoteAddress) {
  stream.taken = true;
  // The bytes leave the budget before the move takes the body away; `taken` keeps OnStreamClose
  // from subtracting them again.
  bufferedBodies_ -= stream.request.Body.size();
  lwServerRequest request = std::move(stream.request);
  request.Version = "HTTP/2.0";
  request.RemoteAddress = remoteAddress;
  stream.log.method = request.Method;
  stream.log.target = request.Target;
  stream.log.referer = request.Header("referer").value_or("");
  stream.log.userAgent = request.Header("user-agent").value_or("");
  return request;
}

void H2ServerSession::Respond(int32_t id, H2Response response) {
  if (orphans_.erase(id) != 0) return;
  Stream* stream = Find(id);
  if (stream == nullptr || stream->responded || ended_) return;
  stream->responded = true;
  stream->status = static_cast<int>(response.status);
  // Stored before submitting, because ReadBody reads the body from the stream later, while
  // TakeOutput runs.
  stream->response = std::move(response);
  const H2Response& sent = stream->response;
  // nghttp2_nv holds raw pointers, so this text and the strings in `sent` have to outlive the
  // submit call.
  const std::string status = std::to_string(sent.status);
  std::vector<nghttp2_nv> fields;
  fields.reserve(sent.fields.size() + 1);
  fields.push_back(H2Field(":status", status));
  for (const auto& [name, value] : sent.fields) fields.push_back(H2Field(name, value));
  nghttp2_data_provider body{};
  body.read_callback = ReadBody;
  // Without a provider nghttp2 sets END_STREAM on the HEADERS frame, so an empty body needs no
  // DATA frame. A source counts as non-empty, since its length is not known yet.
  const bool withBody = sent.hasBody && (sent.source || (sent.file ? sent.length > 0 : !sent.content.empty()));
  // The write time-out runs from the answer, not from the opening of the stream, or a slow entry
  // point would use up the client's time.
  stream->lastProgress = Clock::now();
  if (nghttp2_submit_response(session_, id, fields.data(), fields.size(), withBody ? &body : nullptr) != 0) {
    Reset(id, NGHTTP2_INTERNAL_ERROR);
  }
}

void H2ServerSession::GoAway() {
  if (ended_) return;
  // The last processed stream id tells the client which requests may still be answered; higher
  // ones it can send again on another connection.
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
}

// Sets ended_, after which Receive and Respond take nothing more, and queues the GOAWAY; the owner
// still has to call TakeOutput for it to leave. The first code wins, as later calls return at
// once.
void H2ServerSession::Terminate(uint32_t code) {
  if (ended_) return;
  ended_ = true;
  nghttp2_session_terminate_session(session_, code);
}

bool H2ServerSession::Alive() const {
  return nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0;
}

bool H2ServerSession::WantsRead() const { return !ended_ && nghttp2_session_want_read(session_) != 0; }

bool H2ServerSession::OutputBacklogged() const {
  // Counts queued frames, not bytes: 256 is still accepted, 257 is backlogged.
  return nghttp2_session_get_outbound_queue_size(session_) > kBackloggedFrames;
}

std::optional<H2ServerSession::Clock::time_point> H2ServerSession::NextDeadline(Clock::duration readTimeout,
                                                                                Clock::duration writeTimeout) const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point when) {
    if (!next || when < *next) next = when;
  };
  for (const auto& [id, stream] : streams_) {
    // A refused stream has no read deadline, as its answer does not wait for the rest of the
    // request. Between a complete request and its response neither line applies, so a running
    // entry point sets no deadline here.
    if (!stream.requestDone && stream.refusal == 0) consider(stream.opened + readTimeout);
    if (stream.responded && !stream.responseDone) consider(stream.lastProgress + writeTimeout);
  }
  return next;
}

void H2ServerSession::ExpireStreams(Clock::time_point now, Clock::duration readTimeout,
                                    Clock::duration writeTimeout) {
  std::vector<int32_t> overdue;
  for (const auto& [id, stream] : streams_) {
    // The conditions must match those in NextDeadline, or a timer set from it could fire with
    // nothing to reset. A request opened at 10 s with a 30 s time-out is late from exactly 40 s
    // on.
    const bool requestLate = !stream.requestDone && stream.refusal == 0 && now >= stream.opened + readTimeout;
    const bool responseStalled = stream.responded && !stream.responseDone && now >= stream.lastProgress + writeTimeout;
    if (requestLate || responseStalled) overdue.push_back(id);
  }
  for (int32_t id : overdue) {
    Reset(id, NGHTTP2_CANCEL);
    // Counted as progress, so that the reset is not made again before it goes out.
    if (Stream* stream = Find(id)) {
      stream->requestDone = true;
      stream->responseDone = true;
    }
  }
}

// Queues the RST_STREAM and no more: the stream stays in streams_ until TakeOutput sends the frame
// and nghttp2 calls OnStreamClose.
void H2ServerSession::Reset(int32_t id, uint32_t code) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, code);
}

bool H2ServerSession::CountIdleFrame() {
  const auto now = Clock::now();
  // A new window starts with the first counted frame that comes more than a second after the old
  // one began. Within a window frames 1 to 1000 return true and the 1001st returns false.
  if (now - idleWindowStart_ > std::chrono::seconds(1)) {
    idleWindowStart_ = now;
    idleFrames_ = 0;
  }
  return ++idleFrames_ <= kIdleFrameBurst;
}

void H2ServerSession::MarkReady(int32_t id, Stream& stream) {
  // A stream can get here twice, for instance refused with 413 on its head and later finished by
  // END_STREAM; the flag keeps it from being served twice.
  if (stream.dispatched) return;
  stream.dispatched = true;
  ready_.push_back(id);
}

void H2ServerSession::Refuse(int32_t id, Stream& stream, int status) {
  if (stream.dispatched) return;
  // From here on OnDataChunk drops the stream's data, so the body released below does not grow
  // again.
  stream.refusal = status;
  DropBody(stream);
  MarkReady(id, stream);
}

void H2ServerSession::DropBody(Stream& stream) {
  // Subtracted while the size is still known; a second call finds an empty body and subtracts 0.
  bufferedBodies_ -= stream.request.Body.size();
  stream.request.Body.clear();
  stream.request.Body.shrink_to_fit();
}

void H2ServerSession::AddField(Stream& stream, std::string name, std::string value) {
  lwServerRequest& request = stream.request;
  if (name == ":method") {
    request.Method = std::move(value);
  } else if (name == ":path") {
    request.Target = std::move(value);
  } else if (name == ":authority") {
    // Where HTTP/1.1 has Host: the entry points read it under that name.
    request.Headers.insert(request.Headers.begin(), {"host", std::move(value)});
  } else if (name[0] == ':') {
    return;  // :scheme, and :protocol for extended CONNECT
  } else if (name == "host" && !request.Headers.empty() && request.Headers.front().first == "host") {
    // The host made from :authority sits at the front, which is why the test looks at one element;
    // inserting another field before it would break that.
    return;  // :authority came first and wins
  } else if (name == "cookie") {
    // HTTP/2 may split the cookie field; HTTP/1.1's single field is rebuilt (RFC 9113 8.2.3).
    for (auto& [fieldName, fieldValue] : request.Headers) {
      if (fieldName == "cookie") {
        // Fields "a=1" and "b=2" end up as one "a=1; b=2".
        fieldValue += "; ";
        fieldValue += value;
        return;
      }
    }
    request.Headers.emplace_back(std::move(name), std::move(value));
  } else {
    request.Headers.emplace_back(std::move(name), std::move(value));
  }
}

// Frames that carry no request and cost an answer or a look are counted; a flood of them ends
// the connection (the empty-frame and control-frame floods of CVE-2019-9512, -9515, -9518).
int H2ServerSession::OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* hd, void* self) {
  H2ServerSession& session = Self(self);
  if (session.ended_) return NGHTTP2_ERR_CALLBACK_FAILURE;
  const bool ack = (hd->flags & NGHTTP2_FLAG_ACK) != 0;
  bool idle = false;
  switch (hd->type) {
    case NGHTTP2_PING:
    case NGHTTP2_SETTINGS:
      idle = !ack;
      break;
    case NGHTTP2_PRIORITY:
    case NGHTTP2_RST_STREAM:
      idle = true;
      break;
    case NGHTTP2_DATA:
      // An empty DATA frame with END_STREAM is a normal way to finish a body; without the flag it
      // carries nothing.
      idle = hd->length == 0 && (hd->flags & NGHTTP2_FLAG_END_STREAM) == 0;
      break;
    case NGHTTP2_CONTINUATION:
      idle = hd->length == 0 && (hd->flags & NGHTTP2_FLAG_END_HEADERS) == 0;
      break;
    case NGHTTP2_HEADERS:
    case NGHTTP2_GOAWAY:
    case NGHTTP2_WINDOW_UPDATE:  // a client with small windows sends many, each opening one
      break;
    default:
      idle = true;  // extension frames, ignored but read
  }
  if (idle && !session.CountIdleFrame()) {
    // Reason and code are set before the failure is returned: Receive then sees a negative result,
    // keeps this text, and its own Terminate with PROTOCOL_ERROR has no effect.
    session.endReason_ = "more than " + std::to_string(kIdleFrameBurst) +
                         " frames without a request within a second (a flood)";
    session.Terminate(NGHTTP2_ENHANCE_YOUR_CALM);
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int H2ServerSession::OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  H2ServerSession& session = Self(self);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  const int32_t id = frame->hd.stream_id;
  // Streams whose entry point still runs count although the client has reset them.
  if (session.streams_.size() + session.orphans_.size() >= session.limits_.maxStreams) {
    // The stream gets no entry in streams_, so later callbacks find nothing and skip it. With
    // maxStreams at 100, 70 open streams and 30 orphans are enough to refuse the next.
    session.Reset(id, NGHTTP2_REFUSED_STREAM);
    return 0;
  }
  session.streams_.try_emplace(id);
  return 0;
}

int H2ServerSession::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                              std::size_t nameLength, const uint8_t* value, std::size_t valueLength, uint8_t,
                              void* self) {
  H2ServerSession& session = Self(self);
  Stream* stream = session.Find(frame->hd.stream_id);
  // Trailer fields are not kept; nghttp2 bounds their block as it bounds every block.
  if (stream == nullptr || stream->headDone || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  stream->headerBytes += nameLength + valueLength + 32;
  if (stream->headerBytes > session.limits_.headerLimit) {
    // The fields already kept go; those still to come are decoded (HPACK's table depends on
    // them) but dropped.
    if (stream->refusal == 0) {
      // Set directly and not through Refuse, which would mark the stream ready while its header
      // block is still being decoded; OnFrameReceived does that at the block's end.
      stream->refusal = 431;
      stream->request.Headers.clear();
      stream->request.Headers.shrink_to_fit();
    }
    return 0;
  }
  if (stream->refusal != 0) return 0;
  session.AddField(*stream, std::string(View(name, nameLength)), std::string(View(value, valueLength)));
  return 0;
}

int H2ServerSession::OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  H2ServerSession& session = Self(self);
  const int32_t id = frame->hd.stream_id;
  Stream* stream = session.Find(id);
  if (stream == nullptr) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    stream->headDone = true;
    if (stream->refusal != 0) {
      session.MarkReady(id, *stream);
      return 0;
    }
    for (const auto& [name, value] : stream->request.Headers) {
      if (name != "content-length") continue;
      // With a limit of 1048576, a declared "2000000" is refused before a body byte is kept. A
      // value Number cannot read passes here, and OnDataChunk still counts what arrives.
      if (auto length = Number(value); length && *length > session.limits_.bodyLimit) {
        session.Refuse(id, *stream, 413);
        return 0;
      }
    }
  }
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) && EndsStream(frame)) {
    stream->requestDone = true;
    session.MarkReady(id, *stream);
  }
  return 0;
}

int H2ServerSession::OnDataChunk(nghttp2_session*, uint8_t, int32_t streamId, const uint8_t* data,
                                 std::size_t length, void* self) {
  H2ServerSession& session = Self(self);
  Stream* stream = session.Find(streamId);
  if (stream == nullptr || stream->refusal != 0 || stream->dispatched) return 0;
  std::string& body = stream->request.Body;
  if (body.size() + length > session.limits_.bodyLimit) {
    session.Refuse(streamId, *stream, 413);
    return 0;
  }
  // With a body limit of 1048576 the budget is 4194304: 4190000 bytes held plus a chunk of 16384
  // make 4206384, so this stream is refused while the others keep their bodies.
  if (session.bufferedBodies_ + length > kBodyBudget * session.limits_.bodyLimit) {
    session.Refuse(streamId, *stream, 503);
    return 0;
  }
  body.append(reinterpret_cast<const char*>(data), length);
  session.bufferedBodies_ += length;
  return 0;
}

int H2ServerSession::OnFrameSent(nghttp2_session* nghttp2, const nghttp2_frame* frame, void* self) {
  H2ServerSession& session = Self(self);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  const int32_t id = frame->hd.stream_id;
  Stream* stream = session.Find(id);
  if (stream == nullptr) return 0;
  // Frames that leave are the measure of progress: while a client keeps its window shut no DATA
  // goes out, and the time-out runs on.
  stream->lastProgress = Clock::now();
  if (EndsStream(frame)) {
    stream->responseDone = true;
    // An answer given before the whole request arrived (413, 431): the client stops sending.
    if (nghttp2_session_get_stream_remote_close(nghttp2, id) == 0) session.Reset(id, NGHTTP2_NO_ERROR);
  }
  return 0;
}

int H2ServerSession::OnStreamClose(nghttp2_session*, int32_t streamId, uint32_t, void* self) {
  H2ServerSession& session = Self(self);
  auto found = session.streams_.find(streamId);
  if (found == session.streams_.end()) return 0;
  Stream& stream = found->second;
  *stream.cancelled = true;
  // Respond has to be called for a taken request even after its stream closed; until then the id
  // holds a place in OnBeginHeaders' count and keeps Idle false.
  if (stream.taken && !stream.responded) session.orphans_.insert(streamId);
  if (!stream.taken) session.DropBody(stream);
  // A stream that closed before its header block was complete leaves no log entry.
  if (stream.headDone) {
    H2Finished finished = std::move(stream.log);
    if (finished.method.empty()) {  // refused before it was taken
      finished.method = std::move(stream.request.Method);
      finished.target = std::move(stream.request.Target);
    }
    finished.status = stream.status;
    finished.bytes = stream.bytes;
    finished.taken = Clock::now() - stream.opened;
    session.finished_.push_back(std::move(finished));
  }
  session.streams_.erase(found);
  return 0;
}

// The body a frame at a time, as the windows allow: a file is read piece by piece, never whole.
ssize_t H2ServerSession::ReadBody(nghttp2_session*, int32_t streamId, uint8_t* buf, std::size_t length,
                                  uint32_t* flags, nghttp2_data_source*, void* self) {
  Stream* stream = Self(self).Find(streamId);
  // This error resets the one stream; the connection and its other streams go on.
  if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  H2Response& response = stream->response;
  if (response.file) {
    const uint64_t remaining = response.length - stream->fileSent;
    // A 40000-byte body with room for 16384 goes out as 16384, 16384 and 7232 bytes, the third
    // with the EOF flag.
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(remaining, length));
    ssize_t got = 0;
    if (want > 0) {
      // pread takes its own offset and leaves the descriptor's position alone, so responses that
      // share an open file do not disturb each other.
      got = ::pread(response.file->Descriptor(), buf, want, static_cast<off_t>(response.offset + stream->fileSent));
      if (got <= 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // the file shrank: the stream is reset
    }
    stream->fileSent += static_cast<uint64_t>(got);
    stream->bytes += static_cast<uint64_t>(got);
    if (stream->fileSent == response.length) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      response.file.reset();  // the descriptor goes back to the router's cache alone
    }
    return got;
  }
  // Either the current piece is used up or none has been made yet (0 equals 0), so the next one is
  // asked for.
  if (response.source && stream->contentSent == response.content.size()) {
    stream->contentSent = 0;
    if (!response.source->NextPiece(response.content)) {
      if (response.source->Failed()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // the file shrank
      // The end shows when no further piece comes, so a source page finishes with an empty DATA
      // frame.
      response.source.reset();
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
  }
  const std::size_t take = std::min(length, response.content.size() - stream->contentSent);
  std::copy_n(response.content.data() + stream->contentSent, take, buf);
  stream->contentSent += take;
  stream->bytes += take;
  // Content from memory sets EOF along with its last bytes. A source page must not, as another
  // piece may follow.
  if (!response.source && stream->contentSent == response.content.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(take);
}

}  // namespace lw::detail
