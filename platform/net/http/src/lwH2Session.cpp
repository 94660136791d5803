/*
 * Drives the client side of an HTTP/2 connection through nghttp2 without touching a socket:
 * received bytes go in through Receive, bytes to send come out of TakeOutput, and the frame
 * callbacks run inside those two calls. Submit queues a request and enters its stream in streams_,
 * where the callbacks find it by id to fill in a response or a failure. A stream leaves that map
 * when nghttp2 closes it or when End fails the whole session, then waits in finished_ for
 * TakeFinished. Nothing here locks, so the caller must let in one thread at a time.
 */
#include "lwH2Session.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include "lwH2Field.h"
#include "lwResponseReader.h"
#include "lwStringBody.h"

namespace lw::detail {

namespace {

constexpr const char* kUserAgent = "Loomwire/0.1";
constexpr size_t kFaulterStep = size_t{1} << 20;


// The pointer is the `this` handed to nghttp2 in the constructor, so the session object must stay
// at one address for its whole life.
lwH2Session& Self(void* self) { return *static_cast<lwH2Session*>(self); }

const char* FrameName(uint8_t type) {
  // Indexed by the frame type's number, so the order is fixed by HTTP/2: DATA is 0, CONTINUATION
  // is 9, and type 10 or above gives "extension".
  static constexpr const char* kNames[] = {"DATA",   "HEADERS", "PRIORITY", "RST_STREAM",
                                           "SETTINGS", "PUSH_PROMISE", "PING", "GOAWAY",
                                           "WINDOW_UPDATE", "CONTINUATION"};
  return type < std::size(kNames) ? kNames[type] : "extension";
}

// A peer's text for a message: printable ASCII only, at most 128 characters.
std::string Printable(const uint8_t* data, size_t length) {
  std::string text;
  // Dropped bytes do not count towards the 128, so readable text after a run of control bytes
  // still gets through.
  for (size_t i = 0; i < length && text.size() < 128; ++i)
    if (data[i] >= 0x20 && data[i] < 0x7f) text += static_cast<char>(data[i]);
  return text;
}

// "ENHANCE_YOUR_CALM: the peer's words", from a GOAWAY.
std::string GoAwayCause(const nghttp2_goaway& goaway) {
  std::string cause = nghttp2_http2_strerror(goaway.error_code);
  const std::string words = Printable(goaway.opaque_data, goaway.opaque_data_len);
  if (!words.empty()) cause += ": " + words;
  return cause;
}

}  // namespace

lwH2Session::lwH2Session(Limits limits) : limits_(limits) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, OnBeginFrame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, OnFrameSent);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(callbacks, OnInvalidFrame);
  // Each message overwrites the one before. It is the fallback text in Receive and TakeOutput when
  // BrokenRules has nothing to tell.
  nghttp2_session_callbacks_set_error_callback2(
      callbacks, [](nghttp2_session*, int, const char* message, size_t length, void* self) {
        Self(self).protocolError_.assign(message, length);
        return 0;
      });

  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  nghttp2_option_set_max_continuations(options, kContinuationLimit);
  // Bounds the answers (PING and SETTINGS acknowledgements) waiting to go out. Past it
  // nghttp2_session_mem_recv returns NGHTTP2_ERR_FLOODED, which Receive reports. CountControlFrame
  // bounds the arrival rate instead, even when the answers go out promptly.
  nghttp2_option_set_max_outbound_ack(options, kControlFrameBurst);
  nghttp2_option_set_max_deflate_dynamic_table_size(options, kHeaderTableSize);
  nghttp2_option_set_max_reserved_remote_streams(options, 0);

  nghttp2_session_client_new2(&session_, callbacks, this, options);
  // nghttp2 has copied the options and the callback table into the session, so both can be freed
  // here.
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, kHeaderTableSize},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, limits_.headerLimit},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)},
  };
  // Only queued: the settings leave with the first TakeOutput.
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  // SETTINGS_INITIAL_WINDOW_SIZE covers single streams only. The window of the whole connection
  // (stream 0) has to be raised separately, or all streams together would stay held to the
  // protocol's small default.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
}

lwH2Session::~lwH2Session() { nghttp2_session_del(session_); }

// A stream can turn up twice, first from FailStream and again when nghttp2 closes it, so a stream
// taken from here may not be closed yet.
std::vector<std::shared_ptr<lwH2Stream>> lwH2Session::TakeFinished() {
  return std::exchange(finished_, {});
}

// Gives nullptr for stream 0 and for streams already closed, which callbacks must expect. The
// pointer holds only as long as the entry in streams_.
lwH2Stream* lwH2Session::Find(int32_t id) const {
  const auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second.get();
}

lwFailure lwH2Session::Submit(const std::shared_ptr<lwH2Stream>& stream) {
  if (!AcceptsStreams())
    return lwFail(lwNetError::SendFailed, "the HTTP/2 connection takes no new stream");
  const lwH2Request& request = stream->request;
  // Compares exactly, so a caller's field replaces a default only when its name is in lower case,
  // as HTTP/2 requires names to be.
  const auto own = [&request](std::string_view name) {
    return std::any_of(request.fields.begin(), request.fields.end(),
                       [name](const auto& field) { return field.first == name; });
  };
  std::optional<uint64_t> bodyLength = request.body.size();
  // A reader may not know its length. Then no content-length is sent, and the end of the body
  // shows only by END_STREAM.
  if (request.bodyReader) bodyLength = request.bodyReader->Length();
  // Kept in a local because H2Field only points at the text, which must outlive
  // nghttp2_submit_request below.
  const std::string length = bodyLength ? std::to_string(*bodyLength) : std::string();
  // The pseudo-header fields must come before all regular ones, or the request is malformed under
  // HTTP/2.
  std::vector<nghttp2_nv> fields = {
      H2Field(":method", request.method),    H2Field(":scheme", "https"),
      H2Field(":authority", request.authority), H2Field(":path", request.path),
  };
  if (!own("user-agent")) fields.push_back(H2Field("user-agent", kUserAgent));
  if (!own("accept")) fields.push_back(H2Field("accept", "*/*"));
  if (!request.acceptEncoding.empty() && !own("accept-encoding"))
    fields.push_back(H2Field("accept-encoding", request.acceptEncoding));
  if (request.hasBody) {
    if (!own("content-type")) fields.push_back(H2Field("content-type", request.contentType));
    if (bodyLength) fields.push_back(H2Field("content-length", length));
  }
  for (const auto& [name, value] : request.fields) fields.push_back(H2Field(name, value));
  nghttp2_data_provider body{};
  // A raw pointer that ReadBody follows later, during TakeOutput. The shared_ptr stored in
  // streams_ below keeps the stream alive until then.
  body.source.ptr = stream.get();
  body.read_callback = ReadBody;
  // Sends nothing yet. A client's ids are odd and rise (1, 3, 5), and a negative result is an
  // nghttp2 error, such as no ids being left.
  const int32_t id = nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(),
                                            request.hasBody ? &body : nullptr, stream.get());
  if (id < 0) return lwFail(lwNetError::SendFailed, nghttp2_strerror(id));
  stream->id = id;
  // Starts the clock for the wait in lwH2Connection::Exchange, so time spent queued counts against
  // the request.
  stream->lastProgress = Clock::now();
  // Must be done before the next TakeOutput, since OnFrameSent ignores a stream it cannot find and
  // would never mark the headers as sent.
  streams_[id] = stream;
  return {};
}

lwFailure lwH2Session::Receive(const uint8_t* data, size_t size) {
  if (failure_) return failure_;
  const ssize_t used = nghttp2_session_mem_recv(session_, data, size);
  // Tested before the general negative case, which would also match it and give a vaguer message.
  if (used == NGHTTP2_ERR_FLOODED) {
    End(lwFail(lwNetError::MalformedResponse,
               "HTTP/2: more frames to answer (PING, SETTINGS) than " +
                   std::to_string(kControlFrameBurst) + " waiting at once (a flood)"));
  } else if (used < 0) {
    // A callback that aborts can return only a bare error code, so OnBeginFrame leaves the real
    // reason in pendingFailure_.
    End(pendingFailure_ ? pendingFailure_
                        : lwFail(lwNetError::MalformedResponse,
                                 std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(used))));
  } else if (!Alive()) {
    // nghttp2 wants neither to read nor to write any more. The most specific reason wins: a GOAWAY
    // we sent with an error, then nghttp2's last message, then the server's own ending.
    if (auto broken = BrokenRules())
      End(*broken);
    else if (!protocolError_.empty())
      End(lwFail(lwNetError::MalformedResponse, "HTTP/2: " + protocolError_));
    else
      End(ServerEnded());
  }
  return failure_;
}

std::optional<lwFailure> lwH2Session::BrokenRules() const {
  // OnFrameSent fills this only for a GOAWAY with an error code, so an orderly close does not
  // count as a broken rule.
  if (goawaySent_.empty()) return std::nullopt;
  // nghttp2's GOAWAY names the error code, mostly with its reason; without one, the frame it
  // refused last says what happened.
  std::string cause = goawaySent_;
  // A colon means GoAwayCause already added a reason: "PROTOCOL_ERROR: text" stays as it is, while
  // a bare "PROTOCOL_ERROR" gets the refused frame appended.
  if (cause.find(':') == std::string::npos && !invalidFrame_.empty()) cause += ": " + invalidFrame_;
  return lwFail(lwNetError::MalformedResponse, "HTTP/2: the server broke the protocol (" + cause + ")");
}

lwFailure lwH2Session::ServerEnded() const {
  if (!goawayReceived_) return lwFail(lwNetError::ClosedEarly, "the peer closed the connection");
  return lwFail(lwNetError::ClosedEarly,
                "the server ended the HTTP/2 connection (GOAWAY" +
                    (goawayCause_.empty() ? std::string() : " " + goawayCause_) + ")");
}

void lwH2Session::TakeOutput(std::string& out, size_t most) {
  // The limit is tested before each piece, so `out` can pass `most` by the size of one piece.
  // Whatever `out` held on entry counts too.
  while (!failure_ && out.size() < most) {
    const uint8_t* data = nullptr;
    const ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length < 0) {
      End(lwFail(lwNetError::SendFailed, nghttp2_strerror(static_cast<int>(length))));
      return;
    }
    // Nothing is queued, or what remains is DATA held back by a flow control window.
    if (length == 0) break;
    // Copied because nghttp2's buffer is valid only until the next nghttp2_session_mem_send.
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
  // A connection error we found is sent as GOAWAY, then the session stops.
  if (!failure_ && !Alive())
    End(BrokenRules() ? *BrokenRules()
                      : lwFail(lwNetError::MalformedResponse,
                               "HTTP/2: " + (protocolError_.empty() ? std::string("connection ended")
                                                                    : protocolError_)));
}

void lwH2Session::Cancel(const std::shared_ptr<lwH2Stream>& stream) {
  if (stream->closed || !Find(stream->id)) return;
  // Keeps a failure already set, such as the time-out that lwH2Connection::TimeOut stores before
  // it calls this.
  if (!stream->failure) stream->failure = lwFail(lwNetError::ReadFailed, "cancelled");
  // Only queues the reset. The stream stays in streams_ until TakeOutput sends it and
  // OnStreamClose runs.
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_CANCEL);
}

// Fails every open stream at once. It clears streams_, so it must run after nghttp2 has returned,
// not from a callback that still uses a stream. Afterwards failure_ keeps Receive and TakeOutput
// from entering nghttp2, which still holds raw pointers to these streams.
void lwH2Session::End(const lwFailure& failure) {
  // The first failure stays, as later ones are mostly its consequences.
  if (!failure_) failure_ = failure;
  for (auto& [id, stream] : streams_) {
    if (!stream->failure) stream->failure = failure_;
    // The faulter was given the address of the body's buffer, so it has to go before the waiting
    // thread is told and the response can be moved or freed.
    stream->faulter.reset();
    stream->closed = true;
    finished_.push_back(stream);
  }
  streams_.clear();
}

void lwH2Session::GoAway() {
  if (!failure_) nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
}

bool lwH2Session::Alive() const {
  // nghttp2 wants neither once a terminating GOAWAY is out, or once a GOAWAY has come in and the
  // last open stream is done. Streams still open after a server's GOAWAY therefore keep the
  // session alive.
  return !failure_ && (nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_));
}

bool lwH2Session::AcceptsStreams() const {
  // The server's limit on concurrent streams is not part of this test: nghttp2 accepts requests
  // above it and holds them back until others end.
  return Alive() && !goawayReceived_ && nghttp2_session_check_request_allowed(session_) != 0;
}

// Fails one stream and leaves the connection to the others. The callbacks skip a stream that has a
// failure, so data still arriving for it is dropped.
void lwH2Session::FailStream(lwH2Stream& stream, lwFailure failure) {
  if (stream.failure) return;
  stream.failure = std::move(failure);
  stream.faulter.reset();
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
  // Listed now so that its thread wakes at once rather than after the reset has gone out. The
  // entry in streams_ stays for OnStreamClose to remove.
  if (auto found = streams_.find(stream.id); found != streams_.end()) finished_.push_back(found->second);
}

bool lwH2Session::CountControlFrame() {
  const auto now = Clock::now();
  // A new window opens with the first counted frame more than a second after the last one opened.
  // Within a window exactly kControlFrameBurst frames pass and the next one fails.
  if (now - controlWindowStart_ > std::chrono::seconds(1)) {
    controlWindowStart_ = now;
    controlFrames_ = 0;
  }
  return ++controlFrames_ <= kControlFrameBurst;
}

int lwH2Session::OnBeginFrame(nghttp2_session*, const nghttp2_frame_hd* hd, void* self) {
  lwH2Session& session = Self(self);
  // Acknowledgements answer frames of ours, so they are not counted.
  const bool ack = (hd->flags & NGHTTP2_FLAG_ACK) != 0;
  if ((hd->type == NGHTTP2_PING || hd->type == NGHTTP2_SETTINGS || hd->type == NGHTTP2_PRIORITY) &&
      !ack && !session.CountControlFrame()) {
    session.pendingFailure_ =
        lwFail(lwNetError::MalformedResponse,
               "HTTP/2: more than " + std::to_string(kControlFrameBurst) +
                   " PING, SETTINGS or PRIORITY frames within a second (a flood)");
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  if (hd->type == NGHTTP2_HEADERS || hd->type == NGHTTP2_PUSH_PROMISE) session.headerBlockBytes_ = 0;
  if (hd->type == NGHTTP2_HEADERS || hd->type == NGHTTP2_PUSH_PROMISE ||
      hd->type == NGHTTP2_CONTINUATION) {
    // Counts compressed bytes with the 9-byte frame header: HEADERS of 16384 and CONTINUATION of
    // 100 make 16393 + 109 = 16502. The check comes before the payload is read, so an endless run
    // of CONTINUATION frames is cut off. OnHeader limits the decoded size separately.
    session.headerBlockBytes_ += 9 + hd->length;
    if (session.headerBlockBytes_ > session.limits_.headerLimit) {
      session.pendingFailure_ =
          lwFail(lwNetError::HeaderTooLarge,
                 "an HTTP/2 header block (HEADERS and CONTINUATION frames) over " +
                     std::to_string(session.limits_.headerLimit) + " bytes");
      // Ends the whole connection, not one stream: the header compression state is shared, so a
      // block cannot be left half decoded.
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }
  if (lwH2Stream* stream = session.Find(hd->stream_id)) {
    stream->response->BytesReceived += static_cast<int64_t>(9 + hd->length);
    stream->anyReceived = true;
  }
  return 0;
}

// Only bytes of the response (a header field, DATA payload) are progress: frames that carry
// none (WINDOW_UPDATE, PRIORITY, padding, empty DATA, unknown types, PING) must not keep a
// stream or the connection alive however often they come.
void lwH2Session::ResponseBytesArrived(lwH2Stream& stream) {
  const auto now = Clock::now();
  stream.lastProgress = now;
  lastResponseBytes_ = now;
}

int lwH2Session::OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  // Each header block starts from zero, so interim heads, the final head and trailers each have
  // the full limit.
  if (lwH2Stream* stream = Self(self).Find(frame->hd.stream_id)) stream->headerListBytes = 0;
  return 0;
}

int lwH2Session::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                          size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                          void* self) {
  lwH2Session& session = Self(self);
  lwH2Stream* stream = session.Find(frame->hd.stream_id);
  if (!stream || stream->failure) return 0;
  session.ResponseBytesArrived(*stream);
  // The 32 per field is HTTP/2's own way of measuring a header list: ":status" with "200" counts 7
  // + 3 + 32 = 42. Trailers are measured too, as this comes before the headDone test.
  stream->headerListBytes += nameLength + valueLength + 32;
  if (stream->headerListBytes > session.limits_.headerLimit) {
    session.FailStream(*stream, lwFail(lwNetError::HeaderTooLarge,
                                       "the HTTP/2 header list is over " +
                                           std::to_string(session.limits_.headerLimit) + " bytes"));
    return 0;
  }
  if (stream->headDone) return 0;  // trailer fields: the response's fields are its head's
  const std::string_view fieldName(reinterpret_cast<const char*>(name), nameLength);
  const std::string_view fieldValue(reinterpret_cast<const char*>(value), valueLength);
  lwHTTPResponse& response = *stream->response;
  if (fieldName == ":status") {
    // Text that is not a number leaves 0 here and fails the range check.
    int status = 0;
    std::from_chars(fieldValue.data(), fieldValue.data() + fieldValue.size(), status);
    if (status < 100 || status > 599) {
      session.FailStream(*stream, lwFail(lwNetError::MalformedResponse,
                                         "status code " + std::string(fieldValue) +
                                             " is outside 100 to 599"));
      return 0;
    }
    response.StatusCode = status;
    return 0;
  }
  if (fieldName == "content-length") {
    uint64_t length = 0;
    const auto parsed = std::from_chars(fieldValue.data(), fieldValue.data() + fieldValue.size(), length);
    if (parsed.ec == std::errc() && parsed.ptr == fieldValue.data() + fieldValue.size()) {
      // Refuses an oversized body before any of it arrives. With a sink the limit is not applied,
      // here or in OnDataChunk.
      if (length > stream->bodyLimit && !stream->request.sink) {
        session.FailStream(*stream, lwFail(lwNetError::BodyTooLarge,
                                           "the announced body of " + std::to_string(length) +
                                               " bytes is over the limit of " +
                                               std::to_string(stream->bodyLimit)));
        return 0;
      }
      stream->announcedLength = length;
    }
  }
  lwResponseReader::FieldsOf(response).emplace_back(fieldName, fieldValue);
  return 0;
}

int lwH2Session::OnFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  lwH2Session& session = Self(self);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    session.goawayReceived_ = true;
    if (frame->goaway.error_code != NGHTTP2_NO_ERROR) session.goawayCause_ = GoAwayCause(frame->goaway);
    // Streams already open go on. Those above the GOAWAY's last stream id are closed by nghttp2 as
    // REFUSED_STREAM and reach OnStreamClose.
    return 0;
  }
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  lwH2Stream* stream = session.Find(frame->hd.stream_id);
  if (!stream || stream->failure || stream->headDone) return 0;
  lwHTTPResponse& response = *stream->response;
  if (response.StatusCode < 200) {  // an interim response: the final one follows
    if (++stream->interim > kInterimResponseLimit)
      session.FailStream(*stream, lwFail(lwNetError::MalformedResponse,
                                         "more than " + std::to_string(kInterimResponseLimit) +
                                             " interim responses"));
    // The fields of an interim head must not mix with those of the final one, which is collected
    // into the same response.
    lwResponseReader::FieldsOf(response).clear();
    stream->announcedLength.reset();
    return 0;
  }
  stream->headDone = true;
  response.StartLine = "HTTP/2 " + std::to_string(response.StatusCode);
  response.Version = "2";
  if (stream->request.onHead) {
    // lwH2Connection holds its mutex while this runs, so the handler must not call Exchange or
    // AcceptsStreams on the same connection, which would wait for that mutex. The same goes for
    // the sink and the body reader.
    if (auto failure = stream->request.onHead(response)) {
      session.FailStream(*stream, std::move(failure));
      return 0;
    }
  }
  if (stream->request.sink) return 0;
  // Reserves no more than kBodyFirstReserve on the server's word alone. AppendBody takes the rest
  // once that much has really come.
  if (stream->announcedLength)
    response.Content.reserve(static_cast<size_t>(std::min<uint64_t>(*stream->announcedLength, kBodyFirstReserve)));
  return 0;
}

void lwH2Session::AppendBody(lwH2Stream& stream, const uint8_t* data, size_t length) {
  std::string& body = stream.response->Content;
  // With no announced length this is 0, the condition below fails, and the string grows by itself.
  const uint64_t announced = stream.announcedLength.value_or(0);
  if (body.size() + length > body.capacity() && announced > body.capacity() &&
      announced >= body.size() + length) {
    // What has arrived has filled the first reservation: take the announced length at once.
    body.reserve(static_cast<size_t>(announced));
    lwAdviseLargeBuffer(body.data(), body.capacity());
    // Must follow the reserve, which moves the buffer: the faulter keeps working on the address it
    // gets here.
    if (announced >= kPrefaultFrom && stream.request.prefaultThreads > 0)
      stream.faulter.emplace(body.data(), static_cast<size_t>(announced), kPrefaultAhead,
                             stream.request.prefaultThreads);
  }
  body.append(reinterpret_cast<const char*>(data), length);
  // DATA comes in pieces of 16 KiB: the faulter hears of every MiB, as from the HTTP/1.1 reader.
  if (stream.faulter && body.size() - stream.faulterTold >= kFaulterStep) {
    stream.faulter->Filled(body.size());
    stream.faulterTold = body.size();
  }
}

int lwH2Session::OnDataChunk(nghttp2_session*, uint8_t, int32_t streamId, const uint8_t* data,
                             size_t length, void* self) {
  lwH2Session& session = Self(self);
  lwH2Stream* stream = session.Find(streamId);
  if (!stream || stream->failure) return 0;
  if (length > 0) session.ResponseBytesArrived(*stream);
  if (stream->request.sink) {
    // The payload is handed on in order and not kept in Content. This runs on the thread that
    // reads the connection, so a slow sink delays every stream on it.
    if (auto failure = stream->request.sink(std::string_view(reinterpret_cast<const char*>(data), length)))
      session.FailStream(*stream, std::move(failure));
    return 0;
  }
  // Tested before appending, so Content never passes the limit. This catches bodies whose length
  // was not announced.
  if (stream->response->Content.size() + length > stream->bodyLimit) {
    session.FailStream(*stream, lwFail(lwNetError::BodyTooLarge,
                                       "the body is over the limit of " +
                                           std::to_string(stream->bodyLimit) + " bytes"));
    return 0;
  }
  session.AppendBody(*stream, data, length);
  return 0;
}

int lwH2Session::OnInvalidFrame(nghttp2_session*, const nghttp2_frame* frame, int libError,
                                void* self) {
  lwH2Session& session = Self(self);
  // Only a note for BrokenRules, the latest frame replacing earlier ones. It fails nothing by
  // itself.
  session.invalidFrame_ = std::string("a ") + FrameName(frame->hd.type) + " frame on stream " +
                          std::to_string(frame->hd.stream_id) + ": " + nghttp2_strerror(libError);
  return 0;
}

// Sent means handed to TakeOutput, not that the socket or the server has taken the frame.
int lwH2Session::OnFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  lwH2Session& session = Self(self);
  if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR &&
      session.goawaySent_.empty())
    session.goawaySent_ = GoAwayCause(frame->goaway);
  lwH2Stream* stream = session.Find(frame->hd.stream_id);
  if (!stream) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS) stream->headersSent = true;
  // nghttp2 calls this before it closes the stream, so OnStreamClose can tell our reset from the
  // server's.
  if (frame->hd.type == NGHTTP2_RST_STREAM) stream->resetSent = true;
  if (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) {
    stream->lastProgress = Clock::now();
    // Set on HEADERS when there is no body, else on the last DATA frame. From sentAt on, Exchange
    // gives the response head one read time-out.
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
      stream->requestSent = true;
      stream->sentAt = stream->lastProgress;
    }
  }
  return 0;
}

int lwH2Session::OnStreamClose(nghttp2_session*, int32_t streamId, uint32_t errorCode, void* self) {
  lwH2Session& session = Self(self);
  const auto found = session.streams_.find(streamId);
  if (found == session.streams_.end()) return 0;
  lwH2Stream& stream = *found->second;
  if (!stream.failure) {
    // Comes before the error code tests, because after our own reset errorCode is the one we sent
    // and says nothing about the server.
    if (stream.resetSent) {
      // Our failures set their own; this reset is nghttp2's, for a response it refused.
      stream.failure = lwFail(lwNetError::MalformedResponse,
                              std::string("HTTP/2: the response broke the protocol's rules (") +
                                  nghttp2_http2_strerror(errorCode) + ")");
    } else if (errorCode == NGHTTP2_REFUSED_STREAM) {
      // RST_STREAM REFUSED_STREAM, or a stream above the id of a GOAWAY: not processed.
      stream.unprocessed = true;
      stream.failure = lwFail(lwNetError::ClosedEarly,
                              "the server did not process the request (HTTP/2 REFUSED_STREAM)");
    } else if (errorCode != NGHTTP2_NO_ERROR) {
      stream.failure = lwFail(lwNetError::ClosedEarly,
                              std::string("the server reset the stream (") +
                                  nghttp2_http2_strerror(errorCode) + ")");
    } else if (!stream.headDone) {
      // A close without error after a complete head matches no case and leaves failure empty,
      // which Exchange takes as success.
      stream.failure = lwFail(lwNetError::MalformedResponse,
                              "the stream ended without a final response head");
    }
  }
  stream.faulter.reset();
  stream.closed = true;
  // Moved out before the erase, so that `stream` stays valid and the waiting thread still gets its
  // result.
  session.finished_.push_back(std::move(found->second));
  session.streams_.erase(found);
  return 0;
}

ssize_t lwH2Session::ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                              uint32_t* flags, nghttp2_data_source* source, void*) {
  auto& stream = *static_cast<lwH2Stream*>(source->ptr);
  if (stream.request.bodyReader) {
    lwFailure failure;
    const size_t got = stream.request.bodyReader->Read(reinterpret_cast<char*>(buf), length, failure);
    if (failure) {
      // Stored before the reset so that OnStreamClose keeps the reader's reason instead of
      // reporting a refused response.
      stream.failure = std::move(failure);
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
    }
    stream.bodySent += got;
    // Zero bytes mean the end of the body, so a reader must not return 0 just because it has
    // nothing ready. The end goes out as an empty DATA frame.
    if (got == 0) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(got);
  }
  const std::string& body = stream.request.body;
  // A body of 20000 bytes asked for in pieces of up to 16384 goes as 16384, then 3616 with the end
  // flag. An empty body ends on the first call.
  const size_t count = std::min(length, body.size() - stream.bodySent);
  std::copy_n(body.data() + stream.bodySent, count, buf);
  stream.bodySent += count;
  if (stream.bodySent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(count);
}

}  // namespace lw::detail
