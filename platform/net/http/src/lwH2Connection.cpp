#include "lwH2Connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "lwReadFailure.h"

namespace lw::detail {

namespace {

// Wakes the threads of the streams that ended, once the lock is released.
void Signal(const std::vector<std::shared_ptr<lwH2Stream>>& streams) {
  for (const auto& stream : streams) stream->finished.notify_all();
}

constexpr size_t kReadSize = 256 * 1024;
constexpr size_t kWriteBatch = 256 * 1024;
// How long a closing connection waits for its GOAWAY to go out.
constexpr auto kGoAwayGrace = std::chrono::milliseconds(250);

}  // namespace

lwH2Connection::lwH2Connection(std::unique_ptr<asio::io_context> context,
                               std::unique_ptr<lwConnection> connection, Settings settings)
    : settings_(settings),
      context_(std::move(context)),
      connection_(std::move(connection)),
      writeTimer_(*context_),
      session_(settings.limits),
      readBuffer_(kReadSize) {
  work_.emplace(context_->get_executor());
  // The stream's own expiry would cut the long reads of an idle kept connection.
  connection_->Tcp().expires_never();
  asio::post(*context_, [this] {
    StartRead();
    Flush();
  });
  thread_ = std::thread([this] {
    context_->restart();
    context_->run();
  });
}

lwH2Connection::~lwH2Connection() {
  asio::post(*context_, [this] { BeginClose(); });
  thread_.join();
  connection_->Close();
}

void lwH2Connection::BeginClose() {
  closing_ = true;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    session_.GoAway();
  }
  Flush();
  if (!writePending_) return Shut(lwFail(lwNetError::ClosedEarly, "the client closed the connection"));
  writeTimer_.expires_after(kGoAwayGrace);
  writeTimer_.async_wait([this](const error_code& ec) {
    if (!ec) Shut(lwFail(lwNetError::ClosedEarly, "the client closed the connection"));
  });
}

// Records go from the socket straight into OpenSSL (lwConnection::ReadAvailable) once the
// socket is readable, many per read; Asio's stream, which hands out one record per read and
// copies each twice on the way, only reads while its own buffer still holds received bytes.
void lwH2Connection::StartRead(bool direct) {
  if (!direct || !connection_->CanReadAvailable(readBuffer_.size())) {
    connection_->Tls()->async_read_some(
        asio::buffer(readBuffer_), [this](const error_code& ec, size_t got) { OnRead(ec, got); });
    return;
  }
  if (connection_->TlsHasPending()) return asio::post(*context_, [this] { ReadNow(); });
  connection_->Tcp().socket().async_wait(tcp::socket::wait_read, [this](const error_code& ec) {
    if (ec) return OnRead(ec, 0);
    ReadNow();
  });
}

void lwH2Connection::ReadNow() {
  error_code ec;
  const size_t got = connection_->ReadAvailable(asio::buffer(readBuffer_), ec);
  if (ec == asio::error::would_block) return StartRead();
  if (ec == asio::error::try_again) return StartRead(false);
  OnRead(ec, got);
}

void lwH2Connection::OnRead(const error_code& ec, size_t got) {
  if (ec) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      lwFailure ended;
      {
        std::lock_guard lock(mutex_);
        ended = session_.ServerEnded();
      }
      ended.cause = ec;
      return Shut(ended);
    }
    return Shut(lwReadFailure(ec, kDefaultIoTimeout));
  }
  lwFailure failure;
  std::vector<std::shared_ptr<lwH2Stream>> finished;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    session_.Receive(readBuffer_.data(), got);
    if (!session_.Alive()) failure = session_.Failure();
    finished = session_.TakeFinished();
  }
  Signal(finished);
  if (failure) return Shut(failure);
  Flush();
  StartRead();
}

void lwH2Connection::Flush() {
  if (writePending_) return;
  lwFailure failure;
  std::vector<std::shared_ptr<lwH2Stream>> finished;
  {
    std::lock_guard lock(mutex_);
    flushPosted_ = false;
    if (ended_) return;
    session_.TakeOutput(writing_, kWriteBatch);
    if (!session_.Alive()) failure = session_.Failure();
    finished = session_.TakeFinished();
  }
  Signal(finished);
  if (writing_.empty()) {
    if (failure) Shut(failure);
    return;
  }
  writePending_ = true;
  writeTimer_.expires_after(settings_.writeTimeout);
  writeTimer_.async_wait([this](const error_code& ec) {
    if (ec) return;
    Shut(lwFail(lwNetError::SendFailed,
                "not sent within " + lwDurationText(settings_.writeTimeout), beast::error::timeout));
  });
  asio::async_write(*connection_->Tls(), asio::buffer(writing_),
                    [this](const error_code& ec, size_t) { OnWritten(ec); });
}

void lwH2Connection::OnWritten(const error_code& ec) {
  writePending_ = false;
  writing_.clear();
  writeTimer_.cancel();
  if (ec) return Shut(lwFail(lwNetError::SendFailed, ec.message(), ec));
  Flush();
  if (closing_ && !writePending_)
    Shut(lwFail(lwNetError::ClosedEarly, "the client closed the connection"));
}

void lwH2Connection::Shut(const lwFailure& failure) {
  std::vector<std::shared_ptr<lwH2Stream>> finished;
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      ended_ = true;
      session_.End(failure);
    }
    finished = session_.TakeFinished();
  }
  Signal(finished);
  writeTimer_.cancel();
  error_code ignored;
  connection_->Tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
  connection_->Tcp().socket().close(ignored);
  work_.reset();  // run() returns once the aborted operations have ended
}

void lwH2Connection::TimeOut(lwH2Stream& stream, const std::shared_ptr<lwH2Stream>& shared,
                             std::chrono::milliseconds readTimeout) {
  if (!stream.requestSent) {
    stream.failure = lwFail(lwNetError::SendFailed,
                            "not sent within " + lwDurationText(readTimeout),
                            beast::error::timeout);
  } else if (!stream.headDone) {
    stream.failure = lwFail(lwNetError::ReadTimeout,
                            "response head not complete within " +
                                lwDurationText(readTimeout),
                            beast::error::timeout);
  } else {
    stream.failure = lwFail(lwNetError::ReadTimeout,
                            "nothing received within " + lwDurationText(readTimeout),
                            beast::error::timeout);
  }
  session_.Cancel(shared);
  // A connection on which no response bytes arrive is of no use to the next request either
  // (frames that carry none, such as PING or WINDOW_UPDATE, do not count).
  const bool silent = Clock::now() - session_.LastResponseBytes() >= readTimeout;
  asio::post(*context_, [this, silent, failure = stream.failure] {
    if (silent) return Shut(failure);
    Flush();
  });
}

lwH2Connection::Outcome lwH2Connection::Exchange(lwH2Request request,
                                                 std::chrono::milliseconds readTimeout,
                                                 uint64_t bodyLimit, Clock::time_point until) {
  auto stream = std::make_shared<lwH2Stream>();
  stream->request = std::move(request);
  stream->bodyLimit = bodyLimit;
  Outcome outcome;
  std::unique_lock lock(mutex_);
  if (ended_) {
    outcome.failure = session_.Failure();
    outcome.unprocessed = true;
    outcome.sending = true;
    outcome.nothingReceived = true;
    return outcome;
  }
  if (auto failure = session_.Submit(stream)) {
    outcome.failure = failure;
    outcome.unprocessed = true;
    outcome.sending = true;
    outcome.nothingReceived = true;
    return outcome;
  }
  // One Flush posted serves every stream submitted before it runs.
  if (!flushPosted_) {
    flushPosted_ = true;
    asio::post(*context_, [this] { Flush(); });
  }
  while (!stream->closed && !stream->failure) {
    // A request held back (by a window that does not open) has the same time as one the
    // peer does not take.
    auto deadline = stream->lastProgress + readTimeout;
    if (stream->requestSent && !stream->headDone)
      deadline = std::min(deadline, stream->sentAt + readTimeout);
    deadline = std::min(deadline, until);
    if (Clock::now() >= deadline) {
      TimeOut(*stream, stream, readTimeout);
      break;
    }
    stream->finished.wait_until(lock, deadline);
  }
  outcome.requestSeen = stream->headersSent;
  outcome.nothingReceived = !stream->anyReceived;
  // Never on the wire, or refused by the server (RST_STREAM REFUSED_STREAM, or above the last
  // stream id of a GOAWAY): the server has not acted on it.
  outcome.unprocessed = stream->unprocessed || !stream->headersSent;
  if (stream->failure) {
    outcome.failure = stream->failure;
    outcome.sending = !stream->requestSent;
    return outcome;
  }
  outcome.response = std::move(stream->response);
  return outcome;
}

bool lwH2Connection::AcceptsStreams() const {
  std::lock_guard lock(mutex_);
  return !ended_ && session_.AcceptsStreams();
}


}  // namespace lw::detail
