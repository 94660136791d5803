// The server side of one connection. Bytes are read into a buffer of the connection and fed to
// its request reader; every step (waiting for a request, receiving it, each write of the answer,
// the close) has a deadline that the registry's sweep enforces. Everything is answered on the
// I/O thread that read the request; entry points there too while one of the pool's places is
// free and nobody waits for one, else on the pool's threads.
#include "lwServerSession.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "lwEntryPointPool.h"
#include "lwH2ServerConnection.h"
#include "lwHTMLText.h"
#include "lwHealthCheck.h"
#include "lwLoopThreads.h"
#include "lwOpenFile.h"
#include "lwQuietPipe.h"
#include "lwRequestReader.h"
#include "lwRequestRouter.h"
#include "lwResponseFields.h"
#include "lwServerMetrics.h"
#include "lwServerWebSocketSession.h"
#include "lwSessionRegistry.h"
#include "lwStaticFile.h"
#include "lwTlsContexts.h"
#include "lwTlsSocket.h"
#include "lwTrustedProxies.h"

namespace lw::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = Session::Clock;

constexpr auto kCloseGrace = std::chrono::milliseconds(1000);
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr std::size_t kReadBufferSize = 16 * 1024;
constexpr std::string_view kServerName = "lwhttpd";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// File bytes sent in one turn of the event loop before the other connections get theirs.
constexpr uint64_t kFileTurn = 4 * 1024 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;  // read and written at a time over TLS
// Over TLS a file up to this size is read and sent with its head in one write; over plain HTTP
// the kernel sends a file straight from the page cache, after the head (held back with MSG_MORE
// so that both leave in the same segments), unless it is this small.
constexpr uint64_t kInlineFileTls = 64 * 1024;
constexpr uint64_t kInlineFilePlain = 16384;

// The time of day in UTC as a strftime format writes it, made again only when the second
// changes: every answer and log line needs it.
class SecondText {
 public:
  explicit SecondText(const char* format) : format_(format) {}
  const std::string& Now() {
    const std::time_t now = std::time(nullptr);
    if (now != second_) {
      std::tm parts{};
      gmtime_r(&now, &parts);
      char text[64];
      std::strftime(text, sizeof text, format_, &parts);
      second_ = now;
      text_ = text;
    }
    return text_;
  }

 private:
  const char* format_;
  std::time_t second_ = 0;
  std::string text_;
};

// "Fri, 18 Dec 2026 13:04:05 GMT", made once a second per thread.
const std::string& HttpDate() {
  thread_local SecondText date("%a, %d %b %Y %H:%M:%S GMT");
  return date.Now();
}

bool HasNoBody(unsigned status) { return status == 204 || status == 304; }

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  head += name;
  head += ": ";
  head += value;
  head += "\r\n";
}

void AppendNumber(std::string& text, uint64_t number) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.append(digits, end);
}

// The status line and the fields every answer has, written straight into the connection's
// head buffer (which keeps its capacity from answer to answer); the caller adds its own fields
// and the empty line.
void AppendHead(std::string& head, const lwServerResponse& response, unsigned version, bool keepAlive) {
  // A 1xx status is not a final answer; anything outside 200..999 becomes 500.
  const int given = response.StatusCode;
  const unsigned status = given >= 200 && given <= 999 ? static_cast<unsigned>(given) : 500u;
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  AppendNumber(head, status);
  head += ' ';
  head += http::obsolete_reason(static_cast<http::status>(status));
  head += "\r\n";
  AppendField(head, "Server", kServerName);
  AppendField(head, "Date", HttpDate());
  if (IsSafeValue(response.ContentType) && !response.ContentType.empty()) {
    AppendField(head, "Content-Type", response.ContentType);
  }
  for (const auto& [name, value] : response.Headers) {
    if (IsSendableField(name, value)) AppendField(head, name, value);
  }
  // HTTP/1.1 keeps a connection unless told otherwise, HTTP/1.0 closes it unless told otherwise.
  if (version == 10 && keepAlive) AppendField(head, "Connection", "keep-alive");
  if (version != 10 && !keepAlive) AppendField(head, "Connection", "close");
}

// "[18/Dec/2026:13:04:05 +0000]", made once a second per thread.
const std::string& LogTime() {
  thread_local SecondText stamp("[%d/%b/%Y:%H:%M:%S +0000]");
  return stamp.Now();
}

// Text from the client in a log field: quotes, backslashes and bytes outside printable ASCII
// as \xHH, so a field can neither end early nor break the line.
void AppendEscaped(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte >= 127 || c == '"' || c == '\\') {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 15];
    } else {
      line += c;
    }
  }
}

void AppendQuoted(std::string& line, std::string_view text) {
  line += '"';
  if (text.empty()) {
    line += '-';
  } else {
    AppendEscaped(line, text);
  }
  line += '"';
}

}  // namespace

// The Combined Log Format, as web servers write it and log tools read it, with the seconds
// from the request's first byte to the answer's last at the end:
//   127.0.0.1 - - [18/Dec/2026:13:04:05 +0000] "GET / HTTP/1.1" 200 1234 "-" "curl/7.88" 0.001
std::string AccessLine(const std::string& remote, std::string_view method, std::string_view target,
                       unsigned version, int status, uint64_t bytes, std::string_view referer,
                       std::string_view userAgent, Clock::duration taken) {
  std::string line;
  line.reserve(160 + target.size() + referer.size() + userAgent.size());
  line += remote.empty() ? "-" : remote;
  line += " - - ";
  line += LogTime();
  line += " \"";
  AppendEscaped(line, method);
  line += ' ';
  AppendEscaped(line, target);
  line += version == 10 ? " HTTP/1.0\" " : version == 20 ? " HTTP/2.0\" " : " HTTP/1.1\" ";
  if (status < 0) line += '-';
  AppendNumber(line, static_cast<uint64_t>(status < 0 ? -static_cast<int64_t>(status) : status));
  line += ' ';
  AppendNumber(line, bytes);
  line += ' ';
  AppendQuoted(line, referer);
  line += ' ';
  AppendQuoted(line, userAgent);
  const auto millis = static_cast<uint64_t>(
      std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()));
  line += ' ';
  AppendNumber(line, millis / 1000);
  line += '.';
  const uint64_t thousandths = millis % 1000;
  if (thousandths < 100) line += '0';
  if (thousandths < 10) line += '0';
  AppendNumber(line, thousandths);
  return line;
}

namespace {

// What the log and the answer need of the request being served.
struct Exchange {
  std::string remote;  // the client, as the access log names it
  std::string method = "-";
  std::string target = "-";
  unsigned version = 11;
  bool keepAlive = false;
  bool head = false;
  int status = 0;
  Clock::time_point firstByte = Clock::now();
  FileConditions conditions;
  std::string referer;
  std::string userAgent;
};

std::string FieldOf(const lwServerRequest& request, std::string_view name) {
  return request.Header(name).value_or(std::string());
}

template <class Stream>
class HttpSession : public Session, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  template <class... StreamArgs>
  HttpSession(SessionContext& context, LoopSlot loop, std::string remote, bool viaTrustedProxy,
              StreamArgs&&... streamArgs)
      : context_(context),
        loop_(loop),
        remote_(std::move(remote)),
        viaTrustedProxy_(viaTrustedProxy),
        stream_(std::forward<StreamArgs>(streamArgs)...),
        reader_(context.options) {
    loop_.connections.fetch_add(1, std::memory_order_relaxed);
  }

  ~HttpSession() override {
    CloseFile();
    context_.registry.Remove(this, loop_.index);
    loop_.connections.fetch_sub(1, std::memory_order_relaxed);
  }

  const std::string& Remote() const { return remote_; }

  void Run() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
  }

  bool Overdue(Clock::time_point now) const override {
    auto deadline = deadline_.load(std::memory_order_relaxed);
    return deadline != kNoDeadline && now.time_since_epoch().count() > deadline;
  }

  Clock::rep IdleSince() const override { return idleSince_.load(std::memory_order_relaxed); }

  // Closing the socket (not cancelling its operations) also fails the operations started
  // after the expiry, so a connection can never be left waiting without a deadline.
  void Expire() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->Overdue(Clock::now())) self->CloseNow();
    });
  }

  void Abort() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->CloseNow(); });
  }

  void CloseWhenIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->closing_ = true;
      if (auto upgraded = self->upgraded_.lock()) return upgraded->CloseForStop();
      if (self->IdleSince() != kNotIdle) self->CloseNow();
    });
  }

 private:
  static constexpr bool kTls = std::is_same_v<Stream, TlsSocket>;
  static tcp::socket& Socket(Stream& stream) {
    if constexpr (kTls) {
      return stream.socket();
    } else {
      return stream;
    }
  }
  static constexpr Clock::rep kNoDeadline = 0;

  // The deadline of the current step; the registry's sweep expires the connection after it.
  void SetDeadline(Clock::duration allowed) {
    deadline_.store((Clock::now() + allowed).time_since_epoch().count(), std::memory_order_relaxed);
  }
  void ClearDeadline() { deadline_.store(kNoDeadline, std::memory_order_relaxed); }
  void SetIdle(bool idle) {
    idleSince_.store(idle ? Clock::now().time_since_epoch().count() : kNotIdle, std::memory_order_relaxed);
  }

  void Begin() {
    SetIdle(true);
    if constexpr (kTls) {
      SetDeadline(context_.options.readTimeout);
      stream_.async_handshake([self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->CloseNow();
                                if (self->stream_.SelectedProtocol() == "h2") return self->HandOverToHttp2();
                                self->ReadRequest();
                              });
    } else {
      ReadRequest();
    }
  }

  // The client chose HTTP/2: its connection goes on as one of those, on this loop, once this
  // one has left the registry.
  void HandOverToHttp2() {
    if constexpr (kTls) {
      closing_ = true;
      ClearDeadline();
      asio::post(stream_.get_executor(), [stream = std::move(stream_), &context = context_, loop = loop_,
                                          remote = remote_]() mutable {
        StartHttp2Session(std::move(stream), context, loop, std::move(remote));
      });
    }
  }

  void ReadRequest() {
    if (closing_ || (context_.registry.Stopping() && !context_.registry.Draining())) return Close();
    reader_.Reset();
    exchange_ = Exchange{};
    exchange_.remote = remote_;
    continueSent_ = false;
    SetIdle(true);
    SetDeadline(context_.options.readTimeout);
    Parse();
  }

  // Feeds what is buffered to the reader, then reads more or acts on what it found.
  void Parse() {
    std::string_view buffered(readBuffer_.data() + bufferStart_, bufferEnd_ - bufferStart_);
    bool wasEmpty = reader_.NothingReceived();
    bufferStart_ += reader_.Feed(buffered);
    if (wasEmpty && !reader_.NothingReceived()) {
      SetIdle(false);
      exchange_.firstByte = Clock::now();
    }
    switch (reader_.Current()) {
      case RequestReader::State::Refused:
        return Refuse(reader_.RefusalStatus(), reader_.RefusalReason());
      case RequestReader::State::Done:
        return Handle();
      case RequestReader::State::Body:
        if (reader_.ExpectsContinue() && !continueSent_) return SendContinue();
        [[fallthrough]];
      case RequestReader::State::Head:
        return ReadMore();
    }
  }

  void ReadMore() {
    bufferStart_ = bufferEnd_ = 0;
    auto received = [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->CloseNow();  // end of stream, reset, time-out
      self->bufferEnd_ = n;
      self->Parse();
    };
    if constexpr (kTls) {
      stream_.async_read_some(asio::buffer(readBuffer_), std::move(received));
    } else {
      Socket(stream_).async_read_some(asio::buffer(readBuffer_), std::move(received));
    }
  }

  void SendContinue() {
    continueSent_ = true;
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->CloseNow();
                        self->ReadMore();
                      });
  }

  void Handle() {
    SetIdle(false);
    ClearDeadline();
    exchange_.method = std::string(reader_.Method());
    exchange_.target = std::string(reader_.Target());
    exchange_.version = reader_.Version();
    exchange_.keepAlive = reader_.KeepAlive();
    exchange_.head = exchange_.method == "HEAD";
    lwServerRequest request = reader_.TakeRequest(remote_);
    if constexpr (kTls) request.Scheme = "https";
    if (viaTrustedProxy_) ApplyForwardedFields(request, *context_.trustedProxies);
    exchange_.remote = request.RemoteAddress;
    exchange_.conditions = {FieldOf(request, "If-None-Match"), FieldOf(request, "If-Modified-Since"),
                            FieldOf(request, "Range"), FieldOf(request, "If-Range"), FieldOf(request, "If-Match"),
                            FieldOf(request, "If-Unmodified-Since")};
    exchange_.referer = FieldOf(request, "Referer");
    exchange_.userAgent = FieldOf(request, "User-Agent");
    if (IsHealthCheck(request, context_.options.healthPath)) return Send(HealthAnswer(context_.registry.Stopping()));
    if (!context_.router.RunsOnWorker(request)) return Answer([&] { return context_.router.Route(request); });
    if (LoopThreads* loop = LoopThreads::Current(); loop != nullptr && context_.pool.TryEnter()) {
      return RunEntryPointHere(*loop, std::move(request));
    }
    RunEntryPointOnPool(std::move(request));
  }

  // On this loop's thread: an entry point that answers at once costs no hand-off to another
  // thread. Should it run long, the loop goes on on another thread meanwhile, and this thread
  // posts the answer to it and leaves.
  void RunEntryPointHere(LoopThreads& loop, lwServerRequest request) {
    RouteResult result;
    const bool stillOurLoop =
        loop.RunBlocking([&] { result = RouteGuarded([&] { return context_.router.Route(std::move(request)); }); });
    context_.pool.Leave();
    if (stillOurLoop) return Send(std::move(result));
    asio::post(stream_.get_executor(), [self = this->shared_from_this(), result = std::move(result)]() mutable {
      self->Send(std::move(result));
    });
    LoopThreads::Leave();
  }

  void RunEntryPointOnPool(lwServerRequest request) {
    auto self = this->shared_from_this();
    bool queued = context_.pool.Submit([self, request = std::move(request)]() mutable {
      RouteResult result = RouteGuarded([&] { return self->context_.router.Route(std::move(request)); });
      asio::post(self->stream_.get_executor(), [self, result = std::move(result)]() mutable {
        self->Send(std::move(result));
      });
    });
    if (!queued) Send(BusyResult());
  }

  template <class Route>
  void Answer(Route&& route) {
    Send(RouteGuarded(std::forward<Route>(route)));
  }

  void Refuse(int status, const std::string& sentence) {
    SetIdle(false);
    if (reader_.Current() != RequestReader::State::Head) {
      exchange_.method = std::string(reader_.Method());
      exchange_.target = std::string(reader_.Target());
      exchange_.version = reader_.Version();
    }
    drainAfterWrite_ = true;
    closing_ = true;
    Send(RouteResult{StatusPage(status, sentence), {}, 0, {}});
  }

  void Send(RouteResult result) {
    if (result.webSocket) return Upgrade(std::move(result));
    Exchange& exchange = exchange_;
    if (!Socket(stream_).is_open()) {
      // Closed meanwhile (the stop, a time-out) while the answer was made elsewhere: nothing is
      // written, and the log says that nothing went out.
      exchange.status = result.response.StatusCode;
      head_.clear();
      written_ = 0;
      bodySentBefore_ = 0;
      return Log();
    }
    exchange.keepAlive = exchange.keepAlive && !closing_ && !context_.registry.Stopping();
    head_.clear();
    body_.clear();
    written_ = 0;
    bodySentBefore_ = 0;
    source_.reset();
    chunked_ = false;
    if (result.source) {
      PrepareSource(result);
    } else if (result.filePath.empty() || !PrepareFile(result)) {
      PrepareContent(result);
    }
    exchange.status = result.response.StatusCode;
    WriteNext();
  }

  // The connection becomes the WebSocket an entry point accepted; its log line is written when
  // the WebSocket ends. The socket stays this connection's, and so does its registry entry.
  void Upgrade(RouteResult result) {
    if (closing_ || context_.registry.Stopping() || context_.webSockets == nullptr) {
      closing_ = true;
      return Send(RouteResult{StatusPage(503, "The server is stopping."), {}, 0, {}});
    }
    SetIdle(false);
    ClearDeadline();
    exchange_.keepAlive = false;
    WebSocketStart start;
    start.upgrade = std::move(result.webSocket);
    start.remote = remote_;
    start.leftover.assign(readBuffer_.data() + bufferStart_, bufferEnd_ - bufferStart_);
    bufferStart_ = bufferEnd_ = 0;
    start.owner = this->shared_from_this();
    start.threads = context_.webSockets;
    start.onEnd = [this](int status, uint64_t bytes) {
      exchange_.status = status;
      head_.clear();  // the log counts the WebSocket's bytes as the answer's body
      written_ = 0;
      bodySentBefore_ = bytes;
      Log();
    };
    upgraded_ = StartServerWebSocket(stream_, std::move(start));
  }

  void PrepareContent(RouteResult& result) {
    Exchange& exchange = exchange_;
    const uint64_t length = result.response.Content.size();
    AppendHead(head_, result.response, exchange.version, exchange.keepAlive);
    // 204 and 304 carry neither a body nor its length; HEAD gets the length without the body.
    const bool noBody = HasNoBody(static_cast<unsigned>(result.response.StatusCode));
    if (!noBody) {
      head_ += "Content-Length: ";
      AppendNumber(head_, length);
      head_ += "\r\n";
    }
    head_ += "\r\n";
    if (exchange.head || noBody) return;
    body_.swap(result.response.Content);  // the old body's capacity goes with the result
  }

  // The source viewer's page, whose length is not known before it is made: chunked for HTTP/1.1,
  // for HTTP/1.0 until the connection closes. Its first piece goes out with the head.
  void PrepareSource(RouteResult& result) {
    Exchange& exchange = exchange_;
    chunked_ = exchange.version != 10;
    if (!chunked_) exchange.keepAlive = false;
    AppendHead(head_, result.response, exchange.version, exchange.keepAlive);
    if (chunked_) AppendField(head_, "Transfer-Encoding", "chunked");
    head_ += "\r\n";
    if (exchange.head) return;
    source_ = std::move(result.source);
    NextSourcePiece();
  }

  // Puts the page's next piece, framed, in body_; false when there is none left (body_ then
  // holds the end of the chunks, or nothing) or the file could not be read (source_ kept).
  bool NextSourcePiece() {
    body_.clear();
    if (!source_->NextPiece(piece_)) {
      if (source_->Failed()) return false;
      source_.reset();
      if (chunked_) body_ = "0\r\n\r\n";
      return true;
    }
    if (!chunked_) {
      body_.swap(piece_);
      return true;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[16];
    std::size_t count = 0;
    for (std::size_t size = piece_.size(); size > 0 || count == 0; size >>= 4) digits[count++] = kHex[size & 15];
    while (count > 0) body_ += digits[--count];
    body_ += "\r\n";
    body_ += piece_;
    body_ += "\r\n";
    return true;
  }

  // Once the last piece has been written: the next, so that a client that does not read holds
  // up one piece of the page, never the page.
  void SendSourcePiece() {
    bodySentBefore_ += written_ - head_.size();
    head_.clear();
    written_ = 0;
    if (!NextSourcePiece()) {
      Log();  // the file shrank: the page cannot be completed
      return CloseNow();
    }
    WriteNext();
  }

  // The head of a file's answer, and a small file's bytes after it; a larger file follows the
  // head from the open descriptor. False (with an error page in `result`) when the file cannot
  // be sent after all.
  bool PrepareFile(RouteResult& result) {
    Exchange& exchange = exchange_;
    std::shared_ptr<const OpenFile> file;
    uint64_t size = 0;
    std::time_t modified = 0;
    if (!OpenResultFile(result, file, size, modified)) {
      result = FileGoneResult();
      return false;
    }
    const FileAnswer answer = AnswerForFile(exchange.conditions, size, modified);
    if (answer.status == 412) {
      result = RouteResult{StatusPage(412, "The file is not the one the request's conditions name."), {}, 0, {}};
      return false;
    }
    result.response.StatusCode = static_cast<int>(answer.status);
    AppendHead(head_, result.response, exchange.version, exchange.keepAlive);
    AppendField(head_, "ETag", answer.etag);
    AppendField(head_, "Last-Modified", answer.lastModified);
    AppendField(head_, "Accept-Ranges", "bytes");
    if (!answer.contentRange.empty()) AppendField(head_, "Content-Range", answer.contentRange);
    if (answer.status != 304) {
      head_ += "Content-Length: ";
      AppendNumber(head_, answer.length);
      head_ += "\r\n";
    }
    head_ += "\r\n";
    if (exchange.head || answer.length == 0) return true;
    // A small file goes out with its head in one write.
    if (answer.length <= (kTls ? kInlineFileTls : kInlineFilePlain)) {
      body_.resize(static_cast<std::size_t>(answer.length));
      std::size_t got = 0;
      while (got < body_.size()) {
        ssize_t n = ::pread(file->Descriptor(), body_.data() + got, body_.size() - got,
                            static_cast<off_t>(answer.offset + got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got == body_.size()) return true;
      // The file shrank meanwhile.
      head_.clear();
      body_.clear();
      result = RouteResult{StatusPage(404, "The requested address was not found on this server."), {}, 0, {}};
      return false;
    }
    file_ = std::move(file);
    fileOffset_ = static_cast<off_t>(answer.offset);
    fileRemaining_ = answer.length;
    return true;
  }

  void CloseFile() {
    file_.reset();
    source_.reset();
    fileRemaining_ = 0;
    chunkStart_ = chunkEnd_ = 0;
  }

  // Plain HTTP: the kernel copies the file to the socket (sendfile); over TLS the bytes pass
  // through a buffer to be encrypted.
  void SendFileBody() {
    if constexpr (kTls) {
      SendFileChunkTls();
    } else {
      SendFileChunkPlain();
    }
  }

  // The file's next turn, after the loop's other connections have had theirs, unless this one
  // was closed meanwhile (its write time-out): the answer then ends as far as it got.
  void NextFileTurn() {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (!Socket(self->stream_).is_open()) return self->Log();
      self->SendFileBody();
    });
  }

  void SendFileChunkPlain() {
    auto& socket = Socket(stream_);  // non-blocking since the start (StartHttpSession)
    uint64_t thisTurn = 0;
    while (fileRemaining_ > 0) {
      if (thisTurn >= kFileTurn) {
        return NextFileTurn();
      }
      std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(fileRemaining_, kFileTurn));
      ssize_t sent = ::sendfile(socket.native_handle(), file_->Descriptor(), &fileOffset_, want);
      if (sent > 0) {
        fileRemaining_ -= static_cast<uint64_t>(sent);
        bodySentBefore_ += static_cast<uint64_t>(sent);
        thisTurn += static_cast<uint64_t>(sent);
        SetDeadline(context_.options.writeTimeout);
        continue;
      }
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
        SetDeadline(context_.options.writeTimeout);
        socket.async_wait(tcp::socket::wait_write, [self = this->shared_from_this()](beast::error_code waitError) {
          if (waitError) {
            self->Log();
            return self->CloseNow();
          }
          self->SendFileChunkPlain();
        });
        return;
      }
      // The client is gone, or the file shrank: the answer cannot be completed. A reset that came
      // in the middle of an earlier call leaves this one EPIPE, and a SIGPIPE on the thread.
      if (sent < 0 && errno == EPIPE) TakeBackSigpipe();
      Log();
      return CloseNow();
    }
    CloseFile();
    Finished();
  }

  // Reads the file a chunk at a time and writes each as far as the socket takes it at once,
  // for up to a turn's worth of bytes; a chunk the socket cannot take waits for it.
  void SendFileChunkTls() {
    uint64_t thisTurn = 0;
    while (fileRemaining_ > 0 || chunkStart_ < chunkEnd_) {
      if (thisTurn >= kFileTurn) {
        return NextFileTurn();
      }
      if (chunkStart_ == chunkEnd_ && !ReadFileChunk()) {
        Log();  // the file shrank: the answer cannot be completed
        return CloseNow();
      }
      SetDeadline(context_.options.writeTimeout);
      beast::error_code ec;
      const std::size_t sent = stream_.TryWrite(fileChunk_.data() + chunkStart_, chunkEnd_ - chunkStart_, ec);
      if (ec) {
        Log();
        return CloseNow();
      }
      if (sent == 0) return WaitToSendFileChunk();
      chunkStart_ += sent;
      bodySentBefore_ += sent;
      thisTurn += sent;
    }
    CloseFile();
    Finished();
  }

  bool ReadFileChunk() {
    fileChunk_.resize(kFileChunk);
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(fileRemaining_, fileChunk_.size()));
    const ssize_t got = ::pread(file_->Descriptor(), fileChunk_.data(), want, fileOffset_);
    if (got <= 0) return false;
    fileOffset_ += got;
    fileRemaining_ -= static_cast<uint64_t>(got);
    chunkStart_ = 0;
    chunkEnd_ = static_cast<std::size_t>(got);
    return true;
  }

  void WaitToSendFileChunk() {
    asio::async_write(stream_, asio::buffer(fileChunk_.data() + chunkStart_, chunkEnd_ - chunkStart_),
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->Log();
                          return self->CloseNow();
                        }
                        self->bodySentBefore_ += self->chunkEnd_ - self->chunkStart_;
                        self->chunkStart_ = self->chunkEnd_;
                        self->SendFileChunkTls();
                      });
  }

  // One write at a time, each with the write time-out as its deadline: a client that keeps
  // taking bytes is served however long the whole answer takes. Plain HTTP writes on the socket
  // itself (head and body in one sendmsg); TLS through the stream, which joins small buffers
  // into one record.
  void WriteNext() {
    const std::size_t total = head_.size() + body_.size();
    if (written_ >= total) {
      if (fileRemaining_ > 0) return SendFileBody();
      if (source_) return SendSourcePiece();
      return Finished();
    }
    if constexpr (!kTls) {
      // A file's head goes out at once, held back (MSG_MORE) for the file that follows it in
      // the same turn; only a socket that cannot take it waits.
      if (fileRemaining_ > 0 && body_.empty() && written_ < head_.size()) {
        if (written_ == 0 && !exchange_.keepAlive) CorkForClose();
        const ssize_t sent = ::send(Socket(stream_).native_handle(), head_.data() + written_,
                                    head_.size() - written_, MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) written_ += static_cast<std::size_t>(sent);
        if (written_ >= head_.size()) return SendFileBody();
      }
    }
    std::array<asio::const_buffer, 2> buffers;
    if (written_ < head_.size()) {
      buffers = {asio::buffer(head_.data() + written_, head_.size() - written_), asio::buffer(body_)};
    } else {
      const std::size_t bodyWritten = written_ - head_.size();
      buffers = {asio::buffer(body_.data() + bodyWritten, body_.size() - bodyWritten), asio::const_buffer()};
    }
    SetDeadline(context_.options.writeTimeout);
    auto written = [self = this->shared_from_this()](beast::error_code writeError, std::size_t n) {
      if (writeError) {
        self->Log();
        return self->CloseNow();
      }
      self->written_ += n;
      self->WriteNext();
    };
    if constexpr (kTls) {
      stream_.async_write_some(buffers, std::move(written));
    } else {
      const bool fileFollows = fileRemaining_ > 0;
      Socket(stream_).async_send(buffers, fileFollows ? MSG_MORE : 0, std::move(written));
    }
  }

  // A file answer on a connection that closes after it goes out in full segments only: the
  // head, the file and the last partial segment leave together, pushed by the close (or the
  // half close) that follows. The client then reads fewer, fuller segments. A kept connection
  // is not corked: its next answer would wait for the cork to be taken off.
  void CorkForClose() {
    const int on = 1;
    ::setsockopt(Socket(stream_).native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }

  void Finished() {
    Log();
    if (!exchange_.keepAlive) return Close();
    ReadRequest();
  }

  // The log counts the body bytes that went out, so an answer cut short shows how far it got.
  void Log() {
    const Exchange& exchange = exchange_;
    const uint64_t bodySent = (written_ > head_.size() ? written_ - head_.size() : 0) + bodySentBefore_;
    const Clock::duration taken = Clock::now() - exchange.firstByte;
    context_.log(AccessLine(exchange.remote, exchange.method, exchange.target, exchange.version, exchange.status,
                            bodySent, exchange.referer, exchange.userAgent, taken));
    if (context_.metrics != nullptr) {
      context_.metrics->Record(exchange.version == 10 ? ServerMetrics::Protocol::Http10 : ServerMetrics::Protocol::Http11,
                               exchange.status, bodySent, taken);
    }
  }

  // Ends the connection after a complete answer: TLS close_notify, or for plain TCP a half
  // close that lets an unread request body drain, so the client reads the answer before the
  // connection goes away.
  void Close() {
    SetIdle(false);
    closing_ = true;
    SetDeadline(kCloseGrace);
    if constexpr (kTls) {
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->CloseNow(); });
    } else {
      // With nothing unread, close() ends the connection as gently as a half close would.
      if (!drainAfterWrite_) return CloseNow();
      beast::error_code ignored;
      Socket(stream_).shutdown(tcp::socket::shutdown_send, ignored);
      Drain();
    }
  }

  void Drain() {
    Socket(stream_).async_read_some(
        asio::buffer(readBuffer_), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
          self->drained_ += n;
          if (ec || self->drained_ > kDrainLimit) return self->CloseNow();
          self->Drain();
        });
  }

  void CloseNow() {
    SetIdle(false);
    closing_ = true;
    ClearDeadline();
    CloseFile();
    beast::error_code ignored;
    Socket(stream_).close(ignored);
  }

  SessionContext& context_;
  const LoopSlot loop_;  // the loop this connection runs on
  std::string remote_;
  const bool viaTrustedProxy_;
  Stream stream_;
  RequestReader reader_;
  std::array<char, kReadBufferSize> readBuffer_;
  std::size_t bufferStart_ = 0;  // bytes of the buffer not yet fed to the reader
  std::size_t bufferEnd_ = 0;
  Exchange exchange_;
  std::string head_;  // the answer's head, then
  std::string body_;  // its body when it is in memory (a file's comes from file_)
  std::size_t written_ = 0;  // bytes of head_ and body_ written
  std::shared_ptr<const OpenFile> file_;  // the file being sent after the head
  off_t fileOffset_ = 0;
  uint64_t fileRemaining_ = 0;
  // Body bytes sent that head_ and body_ no longer hold (a file's after its head, a page's earlier
  // pieces), for the log.
  uint64_t bodySentBefore_ = 0;
  std::shared_ptr<SourceView> source_;  // the page being sent a piece at a time
  std::string piece_;                   // its current piece, before framing
  bool chunked_ = false;                // the body goes in chunks
  std::vector<char> fileChunk_;  // over TLS: file bytes read, of which those from chunkStart_ are unsent
  std::size_t chunkStart_ = 0;
  std::size_t chunkEnd_ = 0;
  bool continueSent_ = false;
  std::weak_ptr<UpgradedConnection> upgraded_;  // the WebSocket this connection became
  bool closing_ = false;  // close once the current response is out
  bool drainAfterWrite_ = false;
  std::size_t drained_ = 0;
  std::atomic<Clock::rep> deadline_{kNoDeadline};
  std::atomic<Clock::rep> idleSince_{kNotIdle};
};

template <class SessionType, class... StreamArgs>
void Start(SessionContext& context, LoopSlot loop, std::string remote, bool viaTrustedProxy,
           StreamArgs&&... streamArgs) {
  auto session = std::make_shared<SessionType>(context, loop, remote, viaTrustedProxy,
                                               std::forward<StreamArgs>(streamArgs)...);
  if (!context.registry.Add(session, session->Remote(), loop.index)) return;
  session->Run();
}

}  // namespace

void StartHttpSession(tcp::socket socket, const tcp::endpoint& peer, SessionContext& context, LoopSlot loop) {
  std::string remote = peer.address().to_string();
  const bool viaTrustedProxy =
      context.trustedProxies != nullptr && !context.trustedProxies->Empty() && context.trustedProxies->Contains(remote);
  StartHttpSession(std::move(socket), remote, viaTrustedProxy, context, loop);
}

void StartHttpSession(tcp::socket socket, const std::string& remote, bool viaTrustedProxy, SessionContext& context,
                      LoopSlot loop) {
  beast::error_code ec;
  // Answers go out as soon as they are written; without this, the second answer on a kept
  // connection waits for the client's delayed acknowledgement of the first (about 40 ms).
  socket.set_option(tcp::no_delay(true), ec);
  if (context.tls) {  // TlsSocket makes the socket non-blocking itself
    // The session's OpenSSL object holds its own reference to the context: a reload meanwhile
    // does not touch it.
    std::shared_ptr<asio::ssl::context> tls = context.tls->Current();
    Start<HttpSession<TlsSocket>>(context, loop, remote, viaTrustedProxy, std::move(socket), *tls);
  } else {
    // Once for the connection's whole life: Asio would set it for its first wait, and sendfile
    // needs it too.
    socket.non_blocking(true, ec);
    Start<HttpSession<tcp::socket>>(context, loop, remote, viaTrustedProxy, std::move(socket));
  }
}

}  // namespace lw::detail
