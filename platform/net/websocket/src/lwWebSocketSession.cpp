// The WebSocket connection: connect on the caller's thread, then the read loop, the write and
// ping queues and the close handshake on the connection's I/O thread.
#include "lwWebSocketSession.h"

#include <linux/sockios.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <algorithm>
#include <functional>
#include <optional>

// First of Beast's WebSocket headers: the stream types with their random masks and keys.
#include "lwWebSocketStreams.h"

#include "lwClientConnect.h"
#include "lwDeflateAnswer.h"
#include "lwConnectSteps.h"
#include "lwProxyTunnel.h"
#include "lwSSLContext.h"
#include "lwImplAccess.h"
#include "lwSSLContextImpl.h"

namespace lw::detail {

namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;

namespace {

using PlainStream = lwPlainWebSocket;
using TlsStream = lwTlsWebSocket;

constexpr const char* kUserAgent = "Loomwire lwWebSocket";
constexpr size_t kControlPayloadLimit = 125;  // RFC 6455 5.5

std::string CloseText(const websocket::close_reason& reason) {
  std::string text = std::to_string(reason.code);
  if (!reason.reason.empty()) text += " " + std::string(reason.reason.data(), reason.reason.size());
  return text;
}

// A read that ended, in the library's terms.
lwFailure ReadFailure(const error_code& ec, const websocket::close_reason& reason, bool ourClose,
                      bool peerClosed) {
  // Once close frames went either way, how the TCP connection ended does not matter.
  if (ourClose) return lwFail(lwNetError::NotConnected, "the connection was closed by close()", ec);
  if (ec == websocket::error::closed || peerClosed)
    return lwFail(lwNetError::NotConnected,
                  "the peer closed the connection (" + CloseText(reason) + ")", ec);
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
    return lwFail(lwNetError::BodyTooLarge, "the peer sent a message over the limit", ec);
  if (ec == websocket::condition::protocol_violation)
    return lwFail(lwNetError::MalformedResponse, "the peer broke the WebSocket protocol: " + ec.message(),
                  ec);
  if (ec == beast::error::timeout)
    return lwFail(lwNetError::ReadTimeout, "the peer did not answer in time", ec);
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
      ec == asio::error::connection_reset)
    return lwFail(lwNetError::ReadFailed, "the peer dropped the connection (" + ec.message() + ")",
                  ec);
  if (ec == asio::error::operation_aborted)
    return lwFail(lwNetError::NotConnected, "the connection was released", ec);
  return lwFail(lwNetError::ReadFailed, ec.message(), ec);
}

// Where the text stops being whole, well-formed UTF-8 (an overlong form, a surrogate, a value
// past U+10FFFF, a character cut short); npos when it is all well-formed. Beast checks text
// frames as they arrive but lets a message end inside a character when its last frame is
// empty, so each text message is checked again as a whole; and each text message sent.
size_t FirstBadUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return i;
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
                          (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

std::string ForbiddenCodeText(int code) {
  return "the peer broke the WebSocket protocol: close code " + std::to_string(code) +
         ", which no peer may send";
}

}  // namespace

// What only the I/O thread touches once the connection is up.
struct lwWebSocketSession::Streams {
  asio::io_context context;
  // Made when the I/O thread starts: before that the connect steps run the context to its end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::shared_ptr<lwSSLContext> defaultTls;
  std::unique_ptr<PlainStream> plain;
  std::unique_ptr<TlsStream> tls;
  beast::flat_buffer buffer;
  websocket::response_type response;

  struct Outgoing {
    std::string data;
    bool text = true;
    std::shared_ptr<Operation> operation;
  };
  std::deque<Outgoing> writes;
  bool writing = false;
  std::deque<std::string> pings;
  bool pinging = false;
  bool reading = false;
  // Beast waits for the peer to end the TCP connection after the close frames, without a
  // time limit when it failed the connection itself; the watchdog ends that wait.
  asio::steady_timer watchdog{context};
  std::optional<Clock::time_point> closingSince;
  bool watchdogFired = false;
  // The bound on the close frame the library sends when it fails the connection itself.
  asio::steady_timer failing{context};
  // The socket's unsent and unacknowledged bytes at the latest look, while a write is under way.
  std::optional<int> queued;

  template <class Work>
  void WithStream(Work&& action) {
    if (tls)
      action(*tls);
    else
      action(*plain);
  }
  beast::tcp_stream& Tcp() { return tls ? beast::get_lowest_layer(*tls) : beast::get_lowest_layer(*plain); }
  beast::ssl_stream<beast::tcp_stream>& TlsLayer() { return tls->next_layer().next_layer(); }
  // The peer's latest close frame: its reason as Beast read it, with the code as it came on
  // the wire (the watch under Beast may have mended it).
  websocket::close_reason PeerCloseReason() {
    websocket::close_reason reason;
    WithStream([&](auto& ws) {
      reason = ws.reason();
      if (const auto code = ws.next_layer().CloseCodes().PeerCode()) reason.code = static_cast<uint16_t>(*code);
    });
    return reason;
  }
};

lwWebSocketSession::lwWebSocketSession() : streams_(std::make_unique<Streams>()) {}

lwWebSocketSession::~lwWebSocketSession() {
  Destroy();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

lwFailure lwWebSocketSession::Connect(const lwWebSocketTarget& target,
                                      const lwWebSocketOptions& options, std::string& step) {
  options_ = options;
  Streams& s = *streams_;
  const auto deadline = lwDeadline::After(options.connectTimeout);

  // Through a proxy, the connection goes to the proxy and a tunnel leads on to the target.
  step = "choose the proxy";
  std::optional<lwProxy> proxy;
  if (auto failure = lwChooseProxy(options.proxy, target.tls ? "https" : "http", target.host, proxy))
    return failure;
  lwConnectTarget to;
  to.host = target.host;
  to.port = target.port;
  to.peer = target.peer;
  if (proxy) to.proxy = &*proxy;
  // The stream is made once the addresses are known, over the TLS context when there is TLS.
  const auto makeStream = [&]() -> lwFailure {
    if (target.tls) {
      step = "TLS handshake with " + target.peer;
      if (!options.tls) s.defaultTls = lwSSLContext::New(lwSSLContext::kTlsClient);
      lwSSLContext* tlsContext = options.tls ? options.tls.get() : s.defaultTls.get();
      if (auto failure = lwRefuseUnusable(*tlsContext)) return failure;
      s.tls = std::make_unique<TlsStream>(s.context,
                                          *lw::detail::ImplAccess::Of(*tlsContext).context);
      secure_ = true;
    } else {
      s.plain = std::make_unique<PlainStream>(s.context);
    }
    NoteWriteProgress();
    s.WithStream([&](auto& ws) {
      ws.next_layer().OnWriteProgress([this] { NoteWriteProgress(); });
      ws.next_layer().SetTeardownWait(options.closeTimeout);
    });
    return {};
  };
  if (auto failure = lwConnectTcp([&]() -> beast::tcp_stream& { return s.Tcp(); }, s.context, to,
                                  deadline, step, {}, makeStream))
    return failure;

  // The handshakes run on this thread until they are done; the one deadline bounds them all.
  error_code result;
  const auto run = [&](auto&& start) {
    result = asio::error::would_block;
    start();
    lwRunOnce(s.context);
    return result;
  };
  s.Tcp().expires_at(deadline.at);
  if (s.tls) {
    step = "TLS handshake with " + target.peer;
    SSL* ssl = s.TlsLayer().native_handle();
    lwSetUpTlsClient(ssl, target.host);
    run([&] {
      s.TlsLayer().async_handshake(asio::ssl::stream_base::client,
                                   [&](const error_code& ec) { result = ec; });
    });
    if (result) return lwTlsHandshakeFailure(result, ssl, deadline);
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) cipherName_ = SSL_CIPHER_get_name(cipher);
    cipherDetails_ = lwTlsCipherDetails(ssl);
  }

  step = "WebSocket handshake with " + target.peer;
  lwUpgradeWatch upgrade;
  s.WithStream([&](auto& ws) {
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(http::field::user_agent, kUserAgent); }));
    ws.read_message_max(options.messageLimit);
    ws.auto_fragment(false);
    if (options.compression) {
      websocket::permessage_deflate deflate;
      deflate.client_enable = true;
      deflate.client_max_window_bits = std::clamp(options.clientMaxWindowBits, 9, 15);
      deflate.server_no_context_takeover = !options.contextTakeover;
      deflate.client_no_context_takeover = !options.contextTakeover;
      ws.set_option(deflate);
    }
    run([&] {
      ws.async_handshake(s.response, target.hostHeader, target.target,
                         [&](const error_code& ec) { result = ec; });
    });
    upgrade = ws.next_layer().Upgrade();
  });
  // Any answer but 101 is a refusal, whether or not Beast could read all of it.
  if (upgrade.Declined())
    return lwFail(lwNetError::ConnectFailed,
                  "the server declined the WebSocket upgrade: HTTP " + upgrade.Status(), result);
  if (result == beast::error::timeout)
    return lwFail(lwNetError::ConnectTimeout,
                  "WebSocket handshake not done within " + lwDurationText(deadline.length), result);
  if (result) return lwFail(lwNetError::ConnectFailed, "WebSocket handshake: " + result.message(), result);
  if (auto failure = CheckAnswer()) {
    Abort();
    return failure;
  }

  // From here on Beast's own time-outs apply: the close handshake is bounded, idle is not.
  s.Tcp().expires_never();
  s.WithStream([&](auto& ws) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options.closeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      const int opcode = kind == websocket::frame_type::ping   ? 9
                         : kind == websocket::frame_type::pong ? 10
                                                               : 8;
      OnControl(opcode, std::string_view(payload.data(), payload.size()));
    });
  });

  {
    std::lock_guard lock(mutex_);
    opened_ = true;
  }
  s.context.restart();
  s.work.emplace(s.context.get_executor());
  // The I/O thread keeps the session alive while it runs.
  thread_ = std::thread([self = shared_from_this()] { self->RunIo(); });
  Post([this] {
    StartRead();
    Watch();
  });
  return {};
}

lwFailure lwWebSocketSession::CheckAnswer() {
  // The client offers no subprotocol, and no extension but permessage-deflate when asked to
  // (RFC 6455 4.1: an answer that picks what was not offered fails the connection).
  const auto& answer = streams_->response;
  std::string extensions;
  for (const auto& field : answer) {
    if (field.name() != http::field::sec_websocket_extensions) continue;
    if (!extensions.empty()) extensions += ", ";
    extensions.append(field.value().data(), field.value().size());
  }
  if (options_.compression) {
    const std::string refusal = lwCheckDeflateAnswer(extensions, {options_.clientMaxWindowBits, options_.contextTakeover});
    if (!refusal.empty())
      return lwFail(lwNetError::ConnectFailed, refusal + ": Sec-WebSocket-Extensions: " + extensions.substr(0, 200));
    compressed_ = extensions.find_first_not_of(" \t,") != std::string::npos;
  }
  for (const auto& field : answer) {
    const auto name = field.name();
    if (name != http::field::sec_websocket_protocol &&
        (name != http::field::sec_websocket_extensions || options_.compression))
      continue;
    const auto value = field.value();
    if (value.find_first_not_of(" \t,") == beast::string_view::npos) continue;  // names nothing
    const bool protocol = name == http::field::sec_websocket_protocol;
    const std::string what = protocol ? "a subprotocol" : "an extension";
    const std::string header = protocol ? "Sec-WebSocket-Protocol: " : "Sec-WebSocket-Extensions: ";
    return lwFail(lwNetError::ConnectFailed, "the server chose " + what + " the client did not offer: " +
                                                 header + std::string(value.substr(0, 200)));
  }
  return {};
}

void lwWebSocketSession::RunIo() {
  // An exception out of a handler (the random generator failing for a mask) ends the
  // connection; the context then runs on so that the pending handlers finish.
  for (;;) {
    try {
      streams_->context.run();
      return;
    } catch (const std::exception& e) {
      Finish(lwFail(lwNetError::SendFailed, e.what()));
    }
  }
}

void lwWebSocketSession::NoteWriteProgress() {
  lastWriteProgress_ = Clock::now().time_since_epoch().count();
}

void lwWebSocketSession::NoteQueueProgress() {
  Streams& s = *streams_;
  if (!s.writing) {
    s.queued.reset();
    return;
  }
  // With a large send buffer no write completes for seconds while the kernel waits for room,
  // though the peer takes bytes all along: fewer bytes waiting in the socket is progress too.
  int queued = 0;
  auto& socket = s.Tcp().socket();
  if (!socket.is_open() || ::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0) return;
  if (s.queued && queued < *s.queued) NoteWriteProgress();
  s.queued = queued;
}

void lwWebSocketSession::Post(std::function<void()> work) {
  asio::post(streams_->context, std::move(work));
}

bool lwWebSocketSession::IsOpen() const {
  std::lock_guard lock(mutex_);
  // The peer's close frame ends the connection for the program at once, whatever the TCP
  // teardown after it takes.
  return opened_ && !ended_ && !destroyed_ && !closing_ && !peerClosed_;
}

lwFailure lwWebSocketSession::Unusable() const {
  if (destroyed_) return lwFail(lwNetError::NotConnected, "the connection was released by destroy()");
  if (!opened_) return lwFail(lwNetError::NotConnected, "connect first");
  if (ended_) return endReason_;
  if (closing_) return lwFail(lwNetError::NotConnected, "the connection was closed by close()");
  if (peerClosed_)
    return lwFail(lwNetError::NotConnected, "the peer closed the connection (" + peerCloseText_ + ")");
  return {};
}

// ---- the I/O thread ----

void lwWebSocketSession::StartRead() {
  Streams& s = *streams_;
  if (s.reading) return;
  {
    std::lock_guard lock(mutex_);
    if (ended_ || destroyed_) return;
    if (queuedBytes_ > kQueueByteLimit) {
      readPaused_ = true;
      return;
    }
    readPaused_ = false;
  }
  s.reading = true;
  s.WithStream([&](auto& ws) {
    ws.async_read(s.buffer, [this](const error_code& ec, size_t) { OnRead(ec); });
  });
}

void lwWebSocketSession::Watch() {
  // Often enough to see a send's bytes move well within its time-out.
  const auto interval = std::clamp<std::chrono::milliseconds>(options_.sendTimeout / 4, kWatchMinInterval,
                                                              kWatchInterval);
  streams_->watchdog.expires_after(interval);
  streams_->watchdog.async_wait([this](const error_code& ec) {
    if (ec) return;
    Streams& s = *streams_;
    {
      std::lock_guard lock(mutex_);
      if (ended_ || destroyed_) return;
    }
    NoteQueueProgress();
    bool open = true;
    s.WithStream([&](auto& ws) { open = ws.is_open(); });
    if (open) {
      s.closingSince.reset();
    } else if (!s.closingSince) {
      s.closingSince = Clock::now();
    } else if (Clock::now() - *s.closingSince >= options_.closeTimeout + kWatchSlack) {
      s.watchdogFired = true;
      Abort();
      return;
    }
    Watch();
  });
}

void lwWebSocketSession::OnRead(const error_code& ec) {
  Streams& s = *streams_;
  s.reading = false;
  if (ec) {
    s.watchdog.cancel();
    bool ourClose = false;
    bool peerClosed = false;
    {
      std::lock_guard lock(mutex_);
      ourClose = closing_;
      peerClosed = peerClosed_;
    }
    const websocket::close_reason reason = s.PeerCloseReason();
    if (!ourClose && !peerClosed && reason.code != 0 && !AcceptableCloseCode(reason.code)) {
      // Beast failed the connection for it, with its close frame (the watch under it saw to that).
      Finish(lwFail(lwNetError::MalformedResponse, ForbiddenCodeText(reason.code), ec));
      return;
    }
    if (s.watchdogFired && !ourClose && !peerClosed) {
      Finish(lwFail(lwNetError::ReadTimeout,
                    "the connection failed and its close frame could not be sent within " +
                        lwDurationText(options_.closeTimeout)));
      return;
    }
    Finish(ReadFailure(ec, reason, ourClose, peerClosed));
    return;
  }
  Event event;
  s.WithStream([&](auto& ws) { event.opcode = ws.got_text() ? 1 : 2; });
  event.data = beast::buffers_to_string(s.buffer.data());
  s.buffer.consume(s.buffer.size());
  if (s.buffer.capacity() > 64 * 1024) s.buffer.shrink_to_fit();
  if (event.opcode == 1 && FirstBadUtf8(event.data) != std::string_view::npos) {
    FailWithClose(lwFail(lwNetError::MalformedResponse,
                         "the peer broke the WebSocket protocol: a text message that is not valid UTF-8"),
                  static_cast<uint16_t>(websocket::close_code::bad_payload));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queuedBytes_ += event.data.size();
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
  StartRead();
}

bool lwWebSocketSession::AcceptableCloseCode(int code) const {
  // RFC 6455 7.4: no code at all, the defined codes a peer may send (1004-1006 and 1015 are
  // never sent), those registered since (1012-1014), and 3000-4999 for libraries and programs.
  return code == 0 || (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

void lwWebSocketSession::OnControl(int opcode, std::string_view payload) {
  websocket::close_reason reason;
  if (opcode == 8) reason = streams_->PeerCloseReason();
  if (opcode == 8 && !AcceptableCloseCode(reason.code)) {
    // A forbidden code the watch under Beast could not mend (split across two buffers): failed at
    // once, so Beast's echo of the code never goes out.
    auto failure = lwFail(lwNetError::MalformedResponse, ForbiddenCodeText(reason.code));
    std::shared_ptr<Operation> close;
    {
      std::lock_guard lock(mutex_);
      close = closeOperation_;
    }
    Complete(close, failure);
    Finish(std::move(failure));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (opcode == 10 && pingWaiting_ && payload == pingPayload_) {
      pingWaiting_ = false;
      pongData_ = std::string(payload);
    } else if (opcode == 8 && closing_) {
      return;  // the answer to our own close(): not an event of the peer's
    } else if (queuedControls_ < kQueueControlLimit) {
      std::string data(payload);
      if (opcode == 8) {
        data = CloseText(reason);
        peerClosed_ = true;
        peerCloseText_ = data;
      }
      ++queuedControls_;
      queuedBytes_ += data.size();
      events_.push_back(Event{opcode, std::move(data)});
    }
  }
  changed_.notify_all();
}

void lwWebSocketSession::WriteNext() {
  Streams& s = *streams_;
  if (s.writing || s.writes.empty()) return;
  s.writing = true;
  auto& next = s.writes.front();
  s.WithStream([&](auto& ws) {
    ws.text(next.text);
    ws.async_write(asio::buffer(next.data), [this](const error_code& ec, size_t) {
      Streams& current = *streams_;
      auto operation = std::move(current.writes.front().operation);
      current.writes.pop_front();
      current.writing = false;
      Complete(operation, ec ? lwFail(lwNetError::SendFailed, ec.message(), ec) : lwFailure{});
      if (ec) {
        for (auto& waiting : current.writes) Complete(waiting.operation, lwFail(lwNetError::SendFailed, ec.message(), ec));
        current.writes.clear();
        return;
      }
      WriteNext();
    });
  });
}

void lwWebSocketSession::PingNext() {
  Streams& s = *streams_;
  if (s.pinging || s.pings.empty()) return;
  s.pinging = true;
  s.WithStream([&](auto& ws) {
    ws.async_ping(websocket::ping_data(s.pings.front().data(), s.pings.front().size()),
                  [this](const error_code&) {
                    Streams& current = *streams_;
                    current.pings.pop_front();
                    current.pinging = false;
                    PingNext();  // a failure shows in the read loop, which ends the connection
                  });
  });
}

void lwWebSocketSession::FailWithClose(lwFailure failure, uint16_t closeCode) {
  Streams& s = *streams_;
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      ended_ = true;
      endReason_ = std::move(failure);
    }
  }
  changed_.notify_all();
  s.watchdog.cancel();
  // The close frame says why (RFC 6455 7.1.7); Beast bounds the wait for the peer's answer by
  // the close time-out, and the timer bounds a close that cannot even send its frame.
  s.failing.expires_after(2 * options_.closeTimeout + kWatchSlack);
  s.failing.async_wait([this](const error_code& ec) {
    if (!ec) Abort();
  });
  s.WithStream([&](auto& ws) {
    ws.async_close(websocket::close_reason(closeCode), [this](const error_code&) {
      streams_->failing.cancel();
      Abort();
    });
  });
}

void lwWebSocketSession::Finish(lwFailure failure) {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) {
      ended_ = true;
      endReason_ = std::move(failure);
    }
  }
  changed_.notify_all();
  Abort();
}

void lwWebSocketSession::Abort() {
  if (!streams_->plain && !streams_->tls) return;
  error_code ignored;
  auto& socket = streams_->Tcp().socket();
  if (socket.is_open()) {
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
}

// ---- the calling threads ----

void lwWebSocketSession::Complete(const std::shared_ptr<Operation>& operation, lwFailure failure) {
  if (!operation) return;
  {
    std::lock_guard lock(mutex_);
    if (operation->done) return;  // the first result stands
    operation->done = true;
    operation->failure = std::move(failure);
  }
  changed_.notify_all();
}

lwFailure lwWebSocketSession::AwaitSend(const std::shared_ptr<Operation>& operation) {
  // A large message on a slow link may take long; only a wait in which no byte moves fails.
  const auto timeout = options_.sendTimeout;
  const auto started = Clock::now();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (operation->done) return operation->failure;
    if (destroyed_ || ended_) return Unusable();
    const auto progress = Clock::time_point(Clock::duration(lastWriteProgress_.load()));
    const auto deadline = std::max(started, progress) + timeout;
    if (Clock::now() >= deadline) break;
    changed_.wait_until(lock, deadline);
  }
  // A write that cannot finish leaves the stream mid-frame: the connection cannot go on.
  auto failure = lwFail(lwNetError::SendFailed, "the peer took no data for " + lwDurationText(timeout));
  if (!ended_) {
    ended_ = true;
    endReason_ = failure;
  }
  lock.unlock();
  changed_.notify_all();
  Post([this] { Abort(); });
  return failure;
}

lwFailure lwWebSocketSession::Receive(std::optional<std::chrono::milliseconds> wait,
                                      std::optional<Event>& out) {
  out.reset();
  std::unique_lock lock(mutex_);
  const auto ready = [&] {
    return !events_.empty() || ended_ || destroyed_ || closing_ || peerClosed_ || !opened_;
  };
  if (wait) {
    if (!changed_.wait_for(lock, *wait, ready)) return {};
  } else {
    changed_.wait(lock, ready);
  }
  // What had arrived is still handed out after destroy(); only then does Recv fail.
  if (events_.empty()) return Unusable();
  out = std::move(events_.front());
  events_.pop_front();
  queuedBytes_ -= out->data.size();
  if (out->opcode >= 8) --queuedControls_;
  if (readPaused_ && queuedBytes_ <= kQueueByteLimit / 2) {
    readPaused_ = false;
    lock.unlock();
    Post([this] { StartRead(); });
  }
  return {};
}

lwFailure lwWebSocketSession::Ping(std::string_view payload, std::chrono::milliseconds wait,
                                   std::string& reply) {
  if (payload.size() > kControlPayloadLimit)
    return lwFail(lwNetError::InvalidArgument, "a ping's payload is at most 125 bytes");
  std::lock_guard one(pingCallers_);
  std::unique_lock lock(mutex_);
  if (auto failure = Unusable()) return failure;
  pingWaiting_ = true;
  pingPayload_ = std::string(payload);
  pongData_.reset();
  lock.unlock();
  Post([this, data = std::string(payload)] {
    streams_->pings.push_back(data);
    PingNext();
  });
  lock.lock();
  changed_.wait_for(lock, wait, [&] { return pongData_.has_value() || static_cast<bool>(Unusable()); });
  pingWaiting_ = false;
  if (pongData_) {
    reply = std::move(*pongData_);
    pongData_.reset();
    return {};
  }
  if (auto failure = Unusable()) return failure;
  return lwFail(lwNetError::ReadTimeout, "no pong within " + lwDurationText(wait));
}

lwFailure lwWebSocketSession::Send(std::string_view data, bool text) {
  // A text message must be UTF-8 (RFC 6455 5.6): the peer would fail the connection for it.
  if (const size_t bad = text ? FirstBadUtf8(data) : std::string_view::npos; bad != std::string_view::npos)
    return lwFail(lwNetError::InvalidArgument,
                  "the text is not valid UTF-8 (at byte " + std::to_string(bad) +
                      "); nothing was sent (SendBinary sends any bytes)");
  auto operation = std::make_shared<Operation>();
  {
    std::lock_guard lock(mutex_);
    if (auto failure = Unusable()) return lwFail(lwNetError::SendFailed, failure.detail, failure.cause);
  }
  Post([this, operation, text, copy = std::string(data)]() mutable {
    {
      std::lock_guard lock(mutex_);
      if (ended_) {
        operation->done = true;
        operation->failure = lwFail(lwNetError::SendFailed, endReason_.detail, endReason_.cause);
      }
    }
    if (operation->done) {
      changed_.notify_all();
      return;
    }
    streams_->writes.push_back(Streams::Outgoing{std::move(copy), text, operation});
    WriteNext();
  });
  auto failure = AwaitSend(operation);
  if (failure && failure.error != lwNetError::SendFailed)
    return lwFail(lwNetError::SendFailed, failure.detail, failure.cause);
  return failure;
}

lwFailure lwWebSocketSession::Close() {
  auto operation = std::make_shared<Operation>();
  {
    std::lock_guard lock(mutex_);
    if (auto failure = Unusable()) return failure;
    closing_ = true;
    closeOperation_ = operation;
  }
  changed_.notify_all();  // Recv and Ping return at once from now on
  Post([this, operation] {
    streams_->WithStream([&](auto& ws) {
      // Once the close frames have crossed, the handshake is complete: close() does not wait
      // for the peer to end the TCP connection as well, the library ends it.
      ws.next_layer().SetTeardownWait(std::chrono::milliseconds(0));
      ws.async_close(websocket::close_code::normal, [this, operation](const error_code& ec) {
        const websocket::close_reason reason = streams_->PeerCloseReason();
        if (reason.code != 0 && !AcceptableCloseCode(reason.code))
          Complete(operation, lwFail(lwNetError::MalformedResponse, ForbiddenCodeText(reason.code)));
        else if (ec)
          Complete(operation,
                   lwFail(lwNetError::NotConnected, "the close handshake failed: " + ec.message(), ec));
        else
          Complete(operation, {});
      });
    });
  });
  // Beast gives up on the handshake after closeTimeout; a little more covers the teardown.
  const auto wait = options_.closeTimeout + std::chrono::milliseconds(1000);
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return operation->done || destroyed_; });
  if (operation->done) return operation->failure;
  if (destroyed_) return Unusable();
  return lwFail(lwNetError::ReadTimeout, "the peer did not answer the close within " +
                                             lwDurationText(options_.closeTimeout));
}

void lwWebSocketSession::Destroy() {
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    destroyed_ = true;
  }
  changed_.notify_all();
  if (!thread_.joinable()) {
    Abort();
    return;
  }
  Post([this] {
    Abort();
    streams_->context.stop();
  });
  if (thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

}  // namespace lw::detail
