// The server side of one connection, on Beast. Every read of a request has the read time-out as
// its deadline (from the moment the server waits for it), header and body sizes are bounded by
// the parser, and a request is handled on the thread that read it.
#include "lwHttpSession.h"

#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>

#include "lwHtmlText.h"
#include "lwRequestParsing.h"
#include "lwRequestRouter.h"
#include "lwSessionRegistry.h"

namespace lw::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = Session::Clock;

// The whole closing phase, TLS shutdown or draining, gets this one second.
constexpr auto kCloseGrace = std::chrono::milliseconds(1000);
// Bounds how much of a refused request is read and thrown away after the answer.
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr std::string_view kServerName = "lwhttpd";

// "Fri, 18 Dec 2026 13:04:05 GMT", made once a second per thread.
const std::string& HttpDate() {
  // One cache per thread needs no lock. The returned reference stays valid for the thread's
  // lifetime, but its text changes when the thread calls again in a later second.
  thread_local std::time_t cachedSecond = 0;
  thread_local std::string cachedText;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    cachedSecond = now;
    cachedText = text;
  }
  return cachedText;
}

// Accepts what HTTP allows as a field name: printable ASCII without blanks or separators. "X-Id"
// passes; "X Id", "X:Id" and the empty string do not.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  // Unsigned, so that bytes of 128 and above fail the test for 127 instead of comparing as
  // negative numbers.
  for (unsigned char c : text) {
    if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
                                    std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsSafeValue(std::string_view text) {
  // A line break in a value would end the field and let the rest become another header line. The
  // explicit length 3 is needed because the NUL would otherwise cut the search set short.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Fields the server writes itself; a plug-in cannot set or repeat them.
bool IsReservedField(std::string_view name) {
  for (std::string_view reserved : {"Content-Type", "Content-Length", "Connection",
                                    "Transfer-Encoding", "Date", "Server"}) {
    if (EqualsIgnoringCase(name, reserved)) return true;
  }
  return false;
}

template <class Body>
void SetCommonFields(http::response<Body>& message, const lwServerResponse& response,
                     unsigned version, bool keepAlive) {
  // A 1xx status is not a final answer; anything outside 200..999 becomes 500.
  int status = response.StatusCode;
  // 404 stays 404, while 101 or 1000 becomes 500; Beast itself throws for a status above 999.
  message.result(status >= 200 && status <= 999 ? static_cast<unsigned>(status) : 500u);
  message.version(version);
  message.set(http::field::server, kServerName);
  message.set(http::field::date, HttpDate());
  if (IsSafeValue(response.ContentType) && !response.ContentType.empty()) {
    message.set(http::field::content_type, response.ContentType);
  }
  for (const auto& [name, value] : response.Headers) {
    // Fields that fail a test are left out and the response still goes out. Using insert rather
    // than set keeps repeated names, so several Set-Cookie fields all survive.
    if (IsToken(name) && IsSafeValue(value) && !IsReservedField(name)) message.insert(name, value);
  }
  // Has to follow version(): Beast writes "Connection: close" or "keep-alive" depending on what
  // the HTTP version does by default.
  message.keep_alive(keepAlive);
}

// The access-log line: client, request line, status, body bytes, time taken.
std::string AccessLine(const std::string& remote, std::string_view method, std::string_view target,
                       unsigned version, int status, uint64_t bytes, Clock::duration taken) {
  std::string line = remote.empty() ? "-" : remote;
  line += " \"";
  for (char c : std::string(method) + " " + std::string(target)) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Control bytes, non-ASCII bytes and quotes become question marks, so a request target cannot
    // break the line or close the quoted part early.
    line += (byte < 32 || byte >= 127 || c == '"') ? '?' : c;
  }
  line += version == 10 ? " HTTP/1.0\" " : " HTTP/1.1\" ";
  line += std::to_string(status) + " " + std::to_string(bytes) + " ";
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(taken).count();
  // Tenths are cut, not rounded: 12345 microseconds gives 12 and 345 / 100 = 3, so "12.3ms".
  line += std::to_string(micros / 1000) + "." + std::to_string((micros % 1000) / 100) + "ms";
  return line;
}

void WriteAccessLine(const lwServerOptions& options, const std::string& line) {
  // A callback in the options replaces standard output altogether and gets the line without its
  // line end.
  if (options.accessLog) {
    options.accessLog(line);
    return;
  }
  // One write per line, so lines from several workers never mix.
  std::string text = line + "\n";
  std::size_t written = 0;
  // A write may take only part of the text, so the loop goes on from there; on an error the rest
  // of the line is given up and the request is not affected.
  while (written < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

// One connection, plain or TLS by the Stream type. Each asynchronous handler holds a shared
// pointer to the session, so it lives as long as an operation is pending and is destroyed when the
// last handler ends without starting another.
template <class Stream>
class HttpSession : public Session, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  template <class... StreamArgs>
  HttpSession(SessionContext& context, std::string remote, StreamArgs&&... streamArgs)
      : context_(context), remote_(std::move(remote)), stream_(std::forward<StreamArgs>(streamArgs)...) {}

  // Runs once no handler holds the session any more, which takes it off the registry's books.
  ~HttpSession() override { context_.registry.Remove(this); }

  // Separate from the constructor because shared_from_this works only once a shared pointer owns
  // the object. Dispatch moves the start onto the stream's executor.
  void Run() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
  }

  // Reads nothing but the atomic deadline, so the sweep can ask from another thread.
  bool Overdue(Clock::time_point now) const override {
    auto deadline = deadline_.load(std::memory_order_relaxed);
    return deadline != kNoDeadline && now.time_since_epoch().count() > deadline;
  }

  // Posted to the executor because the stream and the plain flags are used by the session's own
  // handlers there.
  void Expire() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (!self->Overdue(Clock::now())) return;  // the step finished meanwhile
      self->closing_ = true;
      self->ClearDeadline();
      // The pending operation then completes with an error, and its handler closes the connection.
      Lowest(self->stream_).cancel();
    });
  }

  // A waiting or half-read request is cancelled at once. A response under way is finished first:
  // Send and ReadRequest both look at closing_ and end the connection instead of going on.
  void CloseWhenIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->closing_ = true;
      if (self->idle_) Lowest(self->stream_).cancel();
    });
  }

 private:
  static beast::tcp_stream& Lowest(Stream& stream) { return beast::get_lowest_layer(stream); }
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
  // Zero stands for "no step is being timed", so Overdue has to test for it before comparing.
  static constexpr Clock::rep kNoDeadline = 0;

  // The deadline of the current step; the registry's sweep expires the connection after it.
  void SetDeadline(Clock::duration allowed) {
    deadline_.store((Clock::now() + allowed).time_since_epoch().count(), std::memory_order_relaxed);
  }
  void ClearDeadline() { deadline_.store(kNoDeadline, std::memory_order_relaxed); }

  void Begin() {
    if constexpr (kTls) {
      idle_ = true;
      // The handshake counts as a step with the read time-out, so a client that connects and stays
      // silent is expired too.
      SetDeadline(context_.options.readTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->CloseNow();
                                self->ReadRequest();
                              });
    } else {
      ReadRequest();
    }
  }

  // Start of each round: header, body, Handle, Send, and back here while the connection is kept.
  void ReadRequest() {
    if (closing_ || context_.registry.Stopping()) return Close();
    // A Beast parser serves one message, so each request gets a fresh one, and its limits must be
    // set before reading starts. buffer_ is kept, since it may already hold the start of the next
    // request.
    parser_.emplace();
    ApplyRequestLimits(*parser_, context_.options);
    idle_ = true;
    started_ = Clock::now();
    // This deadline is not renewed between header and body, so the entire request has to arrive
    // within the read time-out.
    SetDeadline(context_.options.readTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->OnHeader(ec);
                            });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& head = parser_->get();
    // A client that sent this field may hold its body back until it sees the interim answer. A
    // request already complete has no body to wait for.
    if (!parser_->is_done() && EqualsIgnoringCase(head[http::field::expect], "100-continue")) {
      // Shared and captured by the handler because the message must stay alive until the
      // asynchronous write is done.
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
      http::async_write(stream_, *interim,
                        [self = this->shared_from_this(), interim](beast::error_code writeError, std::size_t) {
                          if (writeError) return self->CloseNow();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  // Continues with the same parser and buffer, so body bytes that came along with the header are
  // not lost.
  void ReadBody() {
    if (parser_->is_done()) return Handle();
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->OnReadError(ec);
                       self->Handle();
                     });
  }

  void OnReadError(beast::error_code ec) {
    idle_ = false;
    if (ec == http::error::header_limit) {
      return ReplyAndClose(431, "The request header is larger than this server accepts.");
    }
    if (ec == http::error::body_limit) {
      return ReplyAndClose(413, "The request body is larger than this server accepts.");
    }
    // Compares categories, so any other HTTP parse error gets a 400. The two exceptions mean that
    // the client stopped sending, and they fall through to a plain close.
    if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return ReplyAndClose(400, "The request could not be understood.");
    }
    // End of stream, a reset, the read time-out or a shutdown: nothing to answer.
    CloseNow();
  }

  void Handle() {
    idle_ = false;
    // No deadline runs while the router works; Send sets the next one.
    ClearDeadline();
    http::request<http::string_body> received = parser_->release();
    // Version, keep-alive and method are read first because the message is moved away when the
    // server request is made.
    unsigned version = received.version();
    bool keepAlive = received.keep_alive();
    bool head = received.method() == http::verb::head;
    lwServerRequest request = ToServerRequest(std::move(received), remote_);
    try {
      RouteResult result = context_.router.Route(request);
      Send(std::move(result), request.Method, request.Target, version, keepAlive, head);
    } catch (const std::exception&) {
      // Out of memory or a response Beast refuses to write: this connection ends, the server
      // goes on.
      CloseNow();
    }
  }

  // Answers a request that could not be read to its end, so the stream position is unknown and the
  // connection cannot be kept.
  void ReplyAndClose(int status, std::string_view sentence) {
    std::string method = "-";
    std::string target = "-";
    unsigned version = 11;
    // With a body over the limit the header is complete and the access line shows the real
    // request; with a broken header it shows "-" for method and target.
    if (parser_ && parser_->is_header_done()) {
      method = std::string(parser_->get().method_string());
      target = std::string(parser_->get().target());
      version = parser_->get().version();
    }
    RouteResult result{StatusPage(status, sentence), {}, 0, {}};
    // Makes Close read on for a while: closing a TCP socket with unread input can reset the
    // connection and cost the client the answer.
    drainAfterWrite_ = true;
    Send(std::move(result), method, target, version, false, false);
  }

  void Send(RouteResult result, std::string_view method, std::string_view target, unsigned version,
            bool keepAlive, bool head) {
    // Decided before the header is written, so the client is told when the server is closing or
    // stopping.
    keepAlive = keepAlive && !closing_ && !context_.registry.Stopping();
    std::optional<http::message_generator> message;
    // Taken before the content is moved into a message; FileMessage replaces it with the size of
    // the file or of the error page.
    uint64_t bytes = result.response.Content.size();
    if (!result.filePath.empty()) {
      message = FileMessage(result, version, keepAlive, head, bytes);
    }
    // Reached for content from memory and also when the file could not be opened, in which case
    // result now holds the 404 page.
    if (!message) {
      if (head) {
        http::response<http::empty_body> response;
        SetCommonFields(response, result.response, version, keepAlive);
        // A HEAD answer states the length the GET body would have, but sends no body.
        response.content_length(bytes);
        message.emplace(std::move(response));
      } else {
        http::response<http::string_body> response;
        SetCommonFields(response, result.response, version, keepAlive);
        // 204 and 304 carry no body (Beast refuses to write one).
        if (response.result() != http::status::no_content && response.result() != http::status::not_modified) {
          response.body() = std::move(result.response.Content);
        }
        // Measured again because a 204 or 304 dropped its content: such a response is logged with
        // 0 bytes.
        bytes = response.body().size();
        response.prepare_payload();
        message.emplace(std::move(response));
      }
    }
    WriteAccessLine(context_.options,
                    AccessLine(remote_, method, target, version, result.response.StatusCode, bytes,
                               Clock::now() - started_));
    // Covers the complete response, a large file included, not each piece written.
    SetDeadline(context_.options.writeTimeout);
    beast::async_write(stream_, std::move(*message),
                       [self = this->shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                         // After a failed write the client may have half an answer, so no orderly
                         // close is tried.
                         if (ec) return self->CloseNow();
                         if (!keepAlive) return self->Close();
                         self->ReadRequest();
                       });
  }

  std::optional<http::message_generator> FileMessage(RouteResult& result, unsigned version,
                                                     bool keepAlive, bool head, uint64_t& bytes) {
    beast::error_code ec;
    http::file_body::value_type file;
    // Opened before any header is built, so a file that vanished after routing can still become a
    // 404.
    file.open(result.filePath.c_str(), beast::file_mode::scan, ec);
    if (ec) {
      result = RouteResult{StatusPage(404, "The requested address was not found on this server."), {}, 0, {}};
      bytes = result.response.Content.size();
      // An empty result tells Send to build the message from the replaced result.
      return std::nullopt;
    }
    bytes = file.size();
    if (head) {
      http::response<http::empty_body> response;
      SetCommonFields(response, result.response, version, keepAlive);
      response.content_length(bytes);
      return http::message_generator(std::move(response));
    }
    http::response<http::file_body> response;
    SetCommonFields(response, result.response, version, keepAlive);
    response.body() = std::move(file);
    response.prepare_payload();
    return http::message_generator(std::move(response));
  }

  // Ends the connection after a complete answer: TLS close_notify, or for plain TCP a half
  // close that lets an unread request body drain, so the client reads the answer before the
  // connection goes away.
  void Close() {
    idle_ = false;
    closing_ = true;
    SetDeadline(kCloseGrace);
    if constexpr (kTls) {
      // The outcome does not matter: whether the peer answers, fails or is cut off by the
      // deadline, the socket is closed next.
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->CloseNow(); });
    } else {
      beast::error_code ignored;
      // Only the sending side is shut, so the client sees the end of the answer while its
      // remaining bytes can still be read.
      Lowest(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
      if (!drainAfterWrite_) return CloseNow();
      Drain();
    }
  }

  void Drain() {
    drain_.resize(16 * 1024);
    Lowest(stream_).async_read_some(
        asio::buffer(drain_), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
          self->drained_ += n;
          // With 16 KiB reads, 64 full ones make exactly 1 MiB and are allowed; the next byte ends
          // it. The client closing or the one-second deadline ends it as well.
          if (ec || self->drained_ > kDrainLimit) return self->CloseNow();
          self->Drain();
        });
  }

  // The last step of every path. It starts no new operation, so the session is destroyed once the
  // running handlers let go of it.
  void CloseNow() {
    idle_ = false;
    ClearDeadline();
    beast::error_code ignored;
    Lowest(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest(stream_).close();
  }

  SessionContext& context_;
  std::string remote_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  bool idle_ = false;     // waiting for or reading a request (or the TLS handshake)
  bool closing_ = false;  // close once the current response is out
  bool drainAfterWrite_ = false;
  std::vector<char> drain_;
  std::size_t drained_ = 0;
  Clock::time_point started_ = Clock::now();
  // Atomic because the sweep reads it through Overdue while the session's handlers change it.
  std::atomic<Clock::rep> deadline_{kNoDeadline};
};

}  // namespace

// Takes over an accepted socket. The context is kept by reference and must outlive the session.
void StartHttpSession(tcp::socket socket, SessionContext& context) {
  beast::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  // The address is read before the socket is moved into the session. If the client is already gone
  // it stays empty and the access log shows "-".
  std::string remote = ec ? std::string() : peer.address().to_string();
  std::shared_ptr<Session> session;
  if (context.tls) {
    auto tlsSession = std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
        context, remote, std::move(socket), *context.tls);
    session = tlsSession;
    // Registered before Run, so the sweep and a shutdown know the session from its first operation
    // on. When the registry refuses it, the last pointer goes and the socket closes with it.
    if (!context.registry.Add(session)) return;
    tlsSession->Run();
  } else {
    auto plainSession = std::make_shared<HttpSession<beast::tcp_stream>>(context, remote, std::move(socket));
    session = plainSession;
    if (!context.registry.Add(session)) return;
    plainSession->Run();
  }
}

}  // namespace lw::detail
