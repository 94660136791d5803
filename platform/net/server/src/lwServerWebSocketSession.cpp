// A server WebSocket on the socket of the HTTP connection that read its upgrade request: the
// layer between Beast's stream and that socket, the handshake answer, the read loop, the write
// queue and the close, all on the connection's I/O thread.
#include "lwServerWebSocketSession.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <deque>
#include <type_traits>
#include <utility>

#include "lwTlsSocket.h"
#include "lwWebSocketChannel.h"
#include "lwWebSocketThreads.h"

namespace lw::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using error_code = boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr const char* kServerName = "lwhttpd";

tcp::socket& SocketOf(tcp::socket& socket) { return socket; }
tcp::socket& SocketOf(TlsSocket& socket) { return socket.socket(); }

template <class Buffers>
asio::mutable_buffer FirstOf(const Buffers& buffers) {
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
    asio::mutable_buffer piece(*it);
    if (piece.size() > 0) return piece;
  }
  return {};
}

// Between Beast's stream and the connection's socket, which the HTTP connection owns. It hands
// on first the bytes read after the upgrade request, counts every byte written (the send
// time-out is about bytes that do not move), and bounds the wait for the client's end of the
// TCP connection after the close frames, which Beast would wait for without a limit.
template <class Next>
class SocketLayer {
 public:
  using executor_type = typename Next::executor_type;

  SocketLayer(Next& next, std::string leftover) : next_(&next), leftover_(std::move(leftover)) {}

  executor_type get_executor() { return next_->get_executor(); }
  void OnWritten(std::function<void(std::size_t)> callback) { onWritten_ = std::move(callback); }
  void SetTeardownWait(std::chrono::milliseconds wait) { teardownWait_ = wait; }
  void CloseSocket() {
    error_code ignored;
    SocketOf(*next_).close(ignored);
  }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (!leftover_.empty()) {
      const std::size_t copied = asio::buffer_copy(buffers, asio::buffer(leftover_));
      leftover_.erase(0, copied);
      asio::post(get_executor(), [done = std::forward<Handler>(handler), copied]() mutable {
        done(error_code(), copied);
      });
      return;
    }
    if constexpr (std::is_same_v<Next, TlsSocket>) {
      next_->async_read_some(FirstOf(buffers), std::forward<Handler>(handler));
    } else {
      next_->async_read_some(buffers, std::forward<Handler>(handler));
    }
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    next_->async_write_some(buffers, [this, done = std::forward<Handler>(handler)](error_code ec,
                                                                                 std::size_t put) mutable {
      if (put > 0 && onWritten_) onWritten_(put);
      done(ec, put);
    });
  }

  template <class Handler>
  void AsyncTeardown(beast::role_type role, Handler&& handler) {
    auto timer = std::make_shared<asio::steady_timer>(get_executor());
    auto gaveUp = std::make_shared<bool>(false);
    timer->expires_after(teardownWait_);
    timer->async_wait([this, gaveUp](const error_code& ec) {
      if (ec) return;
      *gaveUp = true;
      CloseSocket();
    });
    // The close frames have crossed: a client that keeps the TCP connection open is not an error.
    auto done = [timer, gaveUp, finish = std::forward<Handler>(handler)](const error_code& ec) mutable {
      timer->cancel();
      finish(*gaveUp ? error_code() : ec);
    };
    if constexpr (std::is_same_v<Next, TlsSocket>) {
      next_->async_shutdown([this, done = std::move(done)](const error_code& ec) mutable {
        CloseSocket();
        done(ec);
      });
    } else {
      websocket::async_teardown(role, *next_, std::move(done));
    }
  }

 private:
  Next* next_;
  std::string leftover_;
  std::function<void(std::size_t)> onWritten_;
  std::chrono::milliseconds teardownWait_{5000};
};

// Beast ends a connection and closes a socket through these.
template <class Next>
void teardown(beast::role_type, SocketLayer<Next>& layer, error_code& ec) {
  layer.CloseSocket();
  ec = {};
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, SocketLayer<Next>& layer, Handler&& handler) {
  layer.AsyncTeardown(role, std::forward<Handler>(handler));
}

template <class Next>
void beast_close_socket(SocketLayer<Next>& layer) {
  layer.CloseSocket();
}

lwServerWebSocketOptions Bounded(lwServerWebSocketOptions options) {
  options.messageLimit = std::clamp<uint64_t>(options.messageLimit, 1, lwServerWebSocketOptions::kMaxMessageLimit);
  options.maxWindowBits = std::clamp(options.maxWindowBits, 9, 15);
  options.sendTimeout = std::max(options.sendTimeout, std::chrono::milliseconds(0));
  options.closeTimeout = std::max(options.closeTimeout, std::chrono::milliseconds(0));
  return options;
}

http::request<http::empty_body> ToBeast(const lwServerRequest& request) {
  http::request<http::empty_body> beastRequest;
  beastRequest.method_string(request.Method);
  beastRequest.target(request.Target);
  beastRequest.version(request.Version == "HTTP/1.0" ? 10 : 11);
  for (const auto& [name, value] : request.Headers) beastRequest.insert(name, value);
  return beastRequest;
}

// A read that ended, in the library's terms, with the close code the connection ended with.
lwFailure ReadFailure(const error_code& ec, const websocket::close_reason& peer, int& closeCode) {
  closeCode = 1006;
  if (ec == websocket::error::closed) {
    closeCode = peer.code == websocket::close_code::none ? 1005 : peer.code;
    std::string text = std::to_string(closeCode);
    if (!peer.reason.empty()) text += " " + std::string(peer.reason.data(), peer.reason.size());
    return lwFail(lwNetError::NotConnected, "the client closed the connection (" + text + ")", ec);
  }
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
    closeCode = 1009;
    return lwFail(lwNetError::BodyTooLarge, "the client sent a message over the limit", ec);
  }
  if (ec == websocket::error::bad_frame_payload) {
    closeCode = 1007;
    return lwFail(lwNetError::MalformedResponse, "the client sent text that is not UTF-8", ec);
  }
  if (ec == websocket::condition::protocol_violation) {
    closeCode = 1002;
    return lwFail(lwNetError::MalformedResponse, "the client broke the WebSocket protocol: " + ec.message(), ec);
  }
  if (ec == beast::error::timeout) return lwFail(lwNetError::ReadTimeout, "the client sent nothing in time", ec);
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
    return lwFail(lwNetError::NotConnected, "the connection was ended by the server", ec);
  return lwFail(lwNetError::ReadFailed, "the client dropped the connection (" + ec.message() + ")", ec);
}

template <class Next>
class ServerWebSocketSession final : public UpgradedConnection,
                                     public WebSocketIo,
                                     public std::enable_shared_from_this<ServerWebSocketSession<Next>> {
 public:
  ServerWebSocketSession(Next& socket, WebSocketStart start)
      : start_(std::move(start)),
        options_(Bounded(start_.upgrade->options)),
        ws_(socket, std::move(start_.leftover)) {}

  void Begin() {
    ws_.next_layer().OnWritten([this](std::size_t bytes) {
      bytesSent_ += bytes;
      lastWrite_ = std::chrono::steady_clock::now();
      if (auto channel = channel_.lock()) channel->NoteWriteProgress();
    });
    ws_.next_layer().SetTeardownWait(options_.closeTimeout);
    ws_.read_message_max(static_cast<std::size_t>(options_.messageLimit));
    ws_.auto_fragment(false);
    websocket::permessage_deflate deflate;
    deflate.server_enable = options_.compression;
    deflate.server_max_window_bits = options_.maxWindowBits;
    deflate.client_max_window_bits = options_.maxWindowBits;
    deflate.server_no_context_takeover = !options_.contextTakeover;
    deflate.client_no_context_takeover = !options_.contextTakeover;
    ws_.set_option(deflate);
    // The 101 answer gets the send time-out; once open, the close handshake the close time-out.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options_.sendTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator([this](websocket::response_type& response) {
      response.set(http::field::server, kServerName);
      compressed_ = response.result() == http::status::switching_protocols &&
                    response.count(http::field::sec_websocket_extensions) > 0;
    }));
    request_ = ToBeast(start_.upgrade->request);
    ws_.async_accept(request_, [self = this->shared_from_this()](const error_code& ec) { self->OnAccept(ec); });
  }

  // ---- from any thread ----
  void CloseForStop() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->StartClose(1001, "server stopping"); });
  }
  void PostWrite(std::string data, bool text, std::shared_ptr<Operation> operation) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), data = std::move(data), text,
                                    operation = std::move(operation)]() mutable {
      self->writes_.push_back(Outgoing{std::move(data), text, std::move(operation)});
      self->WriteNext();
    });
  }
  void PostClose(int code, std::string reason) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), code, reason = std::move(reason)] {
      self->StartClose(code, reason);
    });
  }
  void PostResumeRead() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      if (self->readPaused_) {
        self->readPaused_ = false;
        self->StartRead();
      }
    });
  }
  void PostAbort() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      if (!self->ended_) self->ws_.next_layer().CloseSocket();
    });
  }

 private:
  struct Outgoing {
    std::string data;
    bool text = true;
    std::shared_ptr<Operation> operation;
  };

  void OnAccept(const error_code& ec) {
    if (ec) {
      // Beast answered the refusal itself: 426 for another protocol version, else 400.
      status_ = ec == websocket::error::bad_sec_version ? 426 : 400;
      return Finish({}, 1006);
    }
    status_ = 101;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options_.closeTimeout;
    const bool idleLimit = options_.idleTimeout > std::chrono::milliseconds(0);
    timeouts.idle_timeout = idleLimit ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.idleTimeout)
                                      : websocket::stream_base::none();
    timeouts.keep_alive_pings = idleLimit;
    ws_.set_option(timeouts);

    // Open, the connection keeps itself: its read may be paused and no write under way.
    self_ = this->shared_from_this();
    auto channel = std::make_shared<WebSocketChannel>(options_, start_.remote, compressed_);
    channel->Attach(std::static_pointer_cast<WebSocketIo>(this->shared_from_this()));
    channel_ = channel;
    lwServerWebSocket socket = ServerWebSocketAccess::Make(channel);
    auto handler = std::move(start_.upgrade->handler);
    start_.upgrade.reset();
    const bool started =
        start_.threads != nullptr &&
        start_.threads->Start(channel, [handler = std::move(handler), socket = std::move(socket)]() mutable {
          if (handler) handler(std::move(socket));
        });
    if (!started) {
      channel->End(lwFail(lwNetError::NotConnected, "the server is stopping"), 1001);
      return StartClose(1001, "server stopping");
    }
    StartRead();
  }

  void StartRead() {
    if (ended_ || reading_) return;
    reading_ = true;
    ws_.async_read(buffer_, [self = this->shared_from_this()](const error_code& ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(const error_code& ec) {
    reading_ = false;
    if (ec) {
      int closeCode = 1006;
      lwFailure failure = ReadFailure(ec, ws_.reason(), closeCode);
      if (closing_) {
        failure = lwFail(lwNetError::NotConnected, "the connection was closed by Close()", ec);
        closeCode = closeCodeSent_;
      }
      return Finish(std::move(failure), closeCode);
    }
    WebSocketChannel::Message message;
    message.opcode = ws_.got_text() ? lwServerWebSocket::kText : lwServerWebSocket::kBinary;
    message.data = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > 64 * 1024) buffer_.shrink_to_fit();
    // Beast checks text as its frames arrive, but lets a message end inside a character when its
    // last frame is empty: the whole message is checked once more.
    if (message.opcode == lwServerWebSocket::kText &&
        !websocket::detail::check_utf8(message.data.data(), message.data.size())) {
      StartClose(1007, "invalid UTF-8");
      return Finish(lwFail(lwNetError::MalformedResponse, "the client sent text that is not UTF-8"), 1007);
    }
    auto channel = channel_.lock();
    if (!channel) return StartClose(1000, {});
    if (!channel->Deliver(std::move(message))) {
      readPaused_ = true;
      return;
    }
    StartRead();
  }

  // Messages go out in the order sent, and a close only after the messages sent before it.
  void WriteNext() {
    if (writing_) return;
    if (ended_) {
      for (auto& waiting : writes_) CompleteWrite(waiting.operation, lwFail(lwNetError::SendFailed, "the connection is closed"));
      writes_.clear();
      return;
    }
    if (writes_.empty()) {
      if (closing_ && !closeSent_) SendClose();
      return;
    }
    if (closeSent_) {  // sent after the close: it cannot go out any more
      for (auto& waiting : writes_) CompleteWrite(waiting.operation, lwFail(lwNetError::SendFailed, "the connection is closing"));
      writes_.clear();
      return;
    }
    writing_ = true;
    lastWrite_ = std::chrono::steady_clock::now();  // the wait for this write starts now
    WatchWrites();
    Outgoing& next = writes_.front();
    ws_.text(next.text);
    ws_.async_write(asio::buffer(next.data), [self = this->shared_from_this()](const error_code& ec, std::size_t) {
      auto operation = std::move(self->writes_.front().operation);
      self->writes_.pop_front();
      self->writing_ = false;
      self->CompleteWrite(operation, ec ? lwFail(lwNetError::SendFailed, ec.message(), ec) : lwFailure{});
      self->WriteNext();
    });
  }

  void CompleteWrite(const std::shared_ptr<Operation>& operation, lwFailure failure) {
    if (auto channel = channel_.lock()) channel->Complete(operation, std::move(failure));
  }

  void StartClose(int code, const std::string& reason) {
    if (closing_ || ended_ || status_ != 101) return;
    closing_ = true;
    closeCodeSent_ = code;
    closeReason_ = reason;
    WriteNext();  // sends the close once what was sent before it is out
  }

  void SendClose() {
    closeSent_ = true;
    websocket::close_reason frame;
    frame.code = static_cast<std::uint16_t>(closeCodeSent_);
    frame.reason = closeReason_;
    ws_.async_close(frame,
                    [self = this->shared_from_this()](const error_code& ec) {
                      // With a read under way, its end reports how the connection ended.
                      if (self->reading_) return;
                      if (ec)
                        return self->Finish(lwFail(lwNetError::NotConnected, "the close handshake failed: " + ec.message(), ec),
                                            1006);
                      self->Finish(lwFail(lwNetError::NotConnected, "the connection was closed by Close()"),
                                   self->closeCodeSent_);
                    });
  }

  // While a write is under way, a look every send time-out: a write whose bytes have not moved
  // for that long (the client reads nothing) ends the connection, whether or not a handler
  // waits for it.
  void WatchWrites() {
    if (watchingWrites_ || options_.sendTimeout.count() == 0) return;
    watchingWrites_ = true;
    writeWatch_.expires_after(options_.sendTimeout);
    writeWatch_.async_wait([self = this->shared_from_this()](const error_code& ec) {
      self->watchingWrites_ = false;
      if (ec || self->ended_ || !self->writing_) return;
      const auto idle = std::chrono::steady_clock::now() - self->lastWrite_;
      if (idle >= self->options_.sendTimeout) {
        self->ws_.next_layer().CloseSocket();
        return self->Finish(lwFail(lwNetError::SendFailed, "the client took no data for " + lwDurationText(self->options_.sendTimeout)),
                            1006);
      }
      self->WatchWrites();
    });
  }

  void Finish(lwFailure failure, int closeCode) {
    if (ended_) return;
    ended_ = true;
    writeWatch_.cancel();
    if (auto channel = channel_.lock()) channel->End(std::move(failure), closeCode);
    WriteNext();  // fails what still waits
    if (start_.onEnd) start_.onEnd(status_, bytesSent_);
    start_.onEnd = nullptr;
    // The operations still under way keep the connection until they are done; then it goes,
    // and with it the HTTP connection that owns the socket.
    asio::post(ws_.get_executor(), [self = std::move(self_)] {});
  }

  WebSocketStart start_;
  std::shared_ptr<ServerWebSocketSession> self_;  // from the 101 answer to the end
  const lwServerWebSocketOptions options_;
  websocket::stream<SocketLayer<Next>, true> ws_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  std::weak_ptr<WebSocketChannel> channel_;
  std::deque<Outgoing> writes_;
  bool reading_ = false;
  bool readPaused_ = false;
  bool writing_ = false;
  bool closing_ = false;    // a close was asked for
  bool closeSent_ = false;  // and handed to Beast, after the messages before it
  std::string closeReason_;
  bool ended_ = false;
  asio::steady_timer writeWatch_{ws_.get_executor()};
  bool watchingWrites_ = false;
  std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
  bool compressed_ = false;
  int status_ = 0;
  int closeCodeSent_ = 1000;
  uint64_t bytesSent_ = 0;
};

template <class Next>
std::shared_ptr<UpgradedConnection> Start(Next& socket, WebSocketStart start) {
  auto session = std::make_shared<ServerWebSocketSession<Next>>(socket, std::move(start));
  session->Begin();
  return session;
}

}  // namespace

bool IsWebSocketUpgrade(const lwServerRequest& request) {
  return websocket::is_upgrade(ToBeast(request));
}

std::shared_ptr<UpgradedConnection> StartServerWebSocket(tcp::socket& socket, WebSocketStart start) {
  return Start(socket, std::move(start));
}

std::shared_ptr<UpgradedConnection> StartServerWebSocket(TlsSocket& socket, WebSocketStart start) {
  return Start(socket, std::move(start));
}

}  // namespace lw::detail
