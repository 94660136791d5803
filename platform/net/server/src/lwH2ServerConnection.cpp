// The I/O of an HTTP/2 connection: one read and one write at a time on the TLS stream, the
// session's output taken only when the previous write is out (so what is buffered is bounded
// by one write and by what nghttp2 holds), and reading paused while nghttp2 holds more frames
// than a reader should. Every handler ends in Continue(), which serves what became ready,
// writes, reads, logs and sets the next deadline.
//
// Entry points: at most two of a connection at once, the others waiting in the connection. As
// on HTTP/1.1, one runs on the loop's thread when a place of the pool is free (else on the
// pool's threads); should it run long, a new thread takes the loop over (this connection's
// reads and writes go on there), and this thread posts the answer to the loop and leaves it
// (never from inside nghttp2: requests are taken from the session only after it returned).
#include "lwH2ServerConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <atomic>
#include <deque>
#include <memory>

#include "lwEntryPointPool.h"
#include "lwH2Answer.h"
#include "lwH2ServerSession.h"
#include "lwHealthCheck.h"
#include "lwLoopThreads.h"
#include "lwRequestRouter.h"
#include "lwServerMetrics.h"
#include "lwSessionRegistry.h"

namespace lw::detail {
namespace {

namespace asio = boost::asio;
using Clock = Session::Clock;
using error_code = boost::system::error_code;

constexpr std::size_t kReadBufferSize = 16 * 1024;
constexpr std::size_t kWriteSize = 64 * 1024;  // taken from the session for one write
constexpr int kEntryPointsAtOnce = 2;
constexpr Clock::rep kNoDeadline = 0;

struct Facts {
  bool head = false;
  FileConditions conditions;
};

std::string FieldOf(const lwServerRequest& request, std::string_view name) {
  return request.Header(name).value_or(std::string());
}

class H2Connection : public Session, public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(TlsSocket stream, SessionContext& context, LoopSlot loop, std::string remote)
      : context_(context),
        loop_(loop),
        remote_(std::move(remote)),
        stream_(std::move(stream)),
        session_(H2ServerSession::Limits{context.options.headerLimit, context.options.bodyLimit,
                                         context.options.maxStreamsPerConnection}) {
    loop_.connections.fetch_add(1, std::memory_order_relaxed);
  }

  ~H2Connection() override {
    context_.registry.Remove(this, loop_.index);
    loop_.connections.fetch_sub(1, std::memory_order_relaxed);
  }

  const std::string& Remote() const { return remote_; }

  void Run() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Continue(); });
  }

  bool Overdue(Clock::time_point now) const override {
    const auto deadline = deadline_.load(std::memory_order_relaxed);
    return deadline != kNoDeadline && now.time_since_epoch().count() > deadline;
  }

  Clock::rep IdleSince() const override { return idleSince_.load(std::memory_order_relaxed); }

  void Expire() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->Overdue(Clock::now())) self->OnDeadline();
    });
  }

  void Abort() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

  // No new streams; the open ones are answered, then the connection closes.
  void CloseWhenIdle() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->closing_ = true;
      self->session_.GoAway();
      self->Continue();
    });
  }

 private:
  // After every event: what became ready is served, output written, the next frames read.
  void Continue() {
    if (closed_) return;
    Serve();
    Flush();
    ReadMore();
    Log();
    const bool nothingToSend = !writing_;
    if (nothingToSend && (!session_.Alive() || (closing_ && session_.Idle()))) return CloseNow();
    UpdateDeadline();
  }

  void Serve() {
    for (int32_t id : session_.TakeReady()) ready_.push_back(id);
    while (!ready_.empty() && !closed_) {
      const int32_t id = ready_.front();
      ready_.pop_front();
      ServeStream(id);
    }
    StartEntryPoints();
  }

  void ServeStream(int32_t id) {
    H2ServerSession::Stream* stream = session_.Find(id);
    if (stream == nullptr) return;  // reset meanwhile
    if (stream->refusal == 503) return Answer(id, BusyResult(), Facts{});
    if (stream->refusal != 0) {
      const bool headers = stream->refusal == 431;
      RouteResult refused{StatusPage(stream->refusal, headers ? "The request's header fields are too large."
                                                              : "The request's body is too large."),
                          {}, 0, {}};
      return Answer(id, std::move(refused), Facts{});
    }
    const std::string& target = stream->request.Target;
    if (target.empty() || target.front() != '/') {
      // CONNECT, or OPTIONS *: nothing here answers them.
      session_.TakeRequest(*stream, remote_);
      return Answer(id, RouteResult{StatusPage(405, "This address does not accept that method."), {}, 0, {}},
                    Facts{});
    }
    if (IsHealthCheck(stream->request, context_.options.healthPath)) {
      session_.TakeRequest(*stream, remote_);
      return Answer(id, HealthAnswer(context_.registry.Stopping()), Facts{});
    }
    if (context_.router.RunsOnWorker(stream->request)) return entryPoints_.push_back(id);
    lwServerRequest request = session_.TakeRequest(*stream, remote_);
    Answer(id, RouteGuarded([&] { return context_.router.Route(request); }), FactsOf(request));
  }

  static Facts FactsOf(const lwServerRequest& request) {
    return Facts{request.Method == "HEAD",
                 {FieldOf(request, "if-none-match"), FieldOf(request, "if-modified-since"), FieldOf(request, "range"),
                  FieldOf(request, "if-range")}};
  }

  // A connection has at most kEntryPointsAtOnce entry points running or waiting in the pool,
  // as a few HTTP/1.1 connections would: the rest wait here, bounded by the streams allowed,
  // and a stream reset meanwhile costs nothing more.
  void StartEntryPoints() {
    while (entryPointsOut_ < kEntryPointsAtOnce && !entryPoints_.empty() && !closed_) {
      const int32_t id = entryPoints_.front();
      entryPoints_.pop_front();
      H2ServerSession::Stream* stream = session_.Find(id);
      if (stream == nullptr) continue;
      lwServerRequest request = session_.TakeRequest(*stream, remote_);
      Facts facts = FactsOf(request);
      ++entryPointsOut_;
      // On the loop's thread when a place is free. Should the call run long, the loop (and
      // with it this connection's reads, writes and other streams) goes on on a new thread.
      LoopThreads* loop = LoopThreads::Current();
      if (loop != nullptr && context_.pool.TryEnter()) {
        RunEntryPointHere(*loop, id, std::move(request), std::move(facts));
      } else {
        RunEntryPointOnPool(id, std::move(request), std::move(facts), stream->cancelled);
      }
    }
  }

  void EntryPointAnswered(int32_t id, RouteResult result, const Facts& facts) {
    --entryPointsOut_;
    Answer(id, std::move(result), facts);
  }

  void RunEntryPointHere(LoopThreads& loop, int32_t id, lwServerRequest request, Facts facts) {
    RouteResult result;
    const bool stillOurLoop =
        loop.RunBlocking([&] { result = RouteGuarded([&] { return context_.router.Route(std::move(request)); }); });
    context_.pool.Leave();
    if (stillOurLoop) return EntryPointAnswered(id, std::move(result), facts);
    // The loop runs on a new thread now: the answer and everything after it go there.
    asio::post(stream_.get_executor(),
               [self = shared_from_this(), id, result = std::move(result), facts = std::move(facts)]() mutable {
                 self->EntryPointAnswered(id, std::move(result), facts);
                 self->Continue();
               });
    LoopThreads::Leave();
  }

  void RunEntryPointOnPool(int32_t id, lwServerRequest request, Facts facts,
                           std::shared_ptr<std::atomic<bool>> cancelled) {
    auto self = shared_from_this();
    const bool queued = context_.pool.Submit(
        [self, id, request = std::move(request), facts, cancelled = std::move(cancelled)]() mutable {
          RouteResult result;
          // A stream reset while it waited costs no entry-point call.
          if (!cancelled->load()) {
            result = RouteGuarded([&] { return self->context_.router.Route(std::move(request)); });
          }
          asio::post(self->stream_.get_executor(),
                     [self, id, result = std::move(result), facts = std::move(facts)]() mutable {
                       self->EntryPointAnswered(id, std::move(result), facts);
                       self->Continue();
                     });
        });
    if (!queued) EntryPointAnswered(id, BusyResult(), facts);
  }

  void Answer(int32_t id, RouteResult result, const Facts& facts) {
    H2Response response;
    try {
      response = AnswerForH2(result, facts.head, facts.conditions);
    } catch (const std::exception&) {
      RouteResult failed = FailedResult();
      response = AnswerForH2(failed, facts.head, {});
    }
    session_.Respond(id, std::move(response));
  }

  void Flush() {
    if (writing_ || closed_) return;
    output_.clear();
    session_.TakeOutput(output_, kWriteSize);
    if (output_.empty()) return;
    writing_ = true;
    writeStarted_ = Clock::now();
    asio::async_write(stream_, asio::buffer(output_), [self = shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->CloseNow();
      self->Continue();
    });
  }

  void ReadMore() {
    if (reading_ || closed_ || !session_.WantsRead()) return;
    // The client sends faster than it reads our answers: wait until the next write is out.
    if (session_.OutputBacklogged() && writing_) return;
    reading_ = true;
    stream_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->reading_ = false;
      if (ec) return self->CloseNow();  // the client closed, or the connection was closed
      self->session_.Receive(reinterpret_cast<const uint8_t*>(self->readBuffer_.data()), n);
      self->Continue();
    });
  }

  void Log() {
    for (const H2Finished& finished : session_.TakeFinished()) {
      if (finished.status == 0) continue;  // reset before it was answered
      context_.log(AccessLine(remote_, finished.method, finished.target, 20, finished.status, finished.bytes,
                              finished.referer, finished.userAgent, finished.taken));
      if (context_.metrics != nullptr) {
        context_.metrics->Record(ServerMetrics::Protocol::Http2, finished.status, finished.bytes, finished.taken);
      }
    }
  }

  // The earliest of: the idle connection's end, a stream's deadline, the write's.
  void UpdateDeadline() {
    const auto now = Clock::now();
    const bool idle = session_.Idle();
    if (idle && !wasIdle_) idleStart_ = now;
    wasIdle_ = idle;
    idleSince_.store(idle ? idleStart_.time_since_epoch().count() : kNotIdle, std::memory_order_relaxed);
    std::optional<Clock::time_point> next =
        session_.NextDeadline(context_.options.readTimeout, context_.options.writeTimeout);
    auto consider = [&next](Clock::time_point when) {
      if (!next || when < *next) next = when;
    };
    if (idle) consider(idleStart_ + context_.options.readTimeout);
    if (writing_) consider(writeStarted_ + context_.options.writeTimeout);
    deadline_.store(next ? next->time_since_epoch().count() : kNoDeadline, std::memory_order_relaxed);
  }

  void OnDeadline() {
    if (closed_) return;
    const auto now = Clock::now();
    if (writing_ && now >= writeStarted_ + context_.options.writeTimeout) return CloseNow();
    if (session_.Idle() && now >= idleStart_ + context_.options.readTimeout) {
      closing_ = true;
      session_.GoAway();
    }
    session_.ExpireStreams(now, context_.options.readTimeout, context_.options.writeTimeout);
    Continue();
  }

  // GOAWAY (when there was time for it) is out; no close_notify, as a read may be outstanding.
  void CloseNow() {
    closed_ = true;
    deadline_.store(kNoDeadline, std::memory_order_relaxed);
    idleSince_.store(kNotIdle, std::memory_order_relaxed);
    error_code ignored;
    stream_.socket().close(ignored);
  }

  SessionContext& context_;
  const LoopSlot loop_;
  std::string remote_;
  TlsSocket stream_;
  H2ServerSession session_;
  std::array<char, kReadBufferSize> readBuffer_;
  std::string output_;  // being written
  std::deque<int32_t> ready_;  // streams whose request is in, still to be served
  std::deque<int32_t> entryPoints_;  // streams for an entry point, waiting for their turn
  int entryPointsOut_ = 0;           // of this connection, running or in the pool's queue
  bool reading_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool wasIdle_ = false;
  Clock::time_point idleStart_ = Clock::now();
  Clock::time_point writeStarted_;
  std::atomic<Clock::rep> deadline_{kNoDeadline};
  std::atomic<Clock::rep> idleSince_{kNotIdle};
};

}  // namespace

void StartHttp2Session(TlsSocket stream, SessionContext& context, LoopSlot slot, std::string remote) {
  auto connection = std::make_shared<H2Connection>(std::move(stream), context, slot, std::move(remote));
  if (!context.registry.Add(connection, connection->Remote(), slot.index)) return;
  connection->Run();
}

}  // namespace lw::detail
