// A deliberately small HTTP/1.1 responder: one request per connection, its head read within a
// deadline and a size limit, the answer written, the connection closed.
#include "lwMetricsListener.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <chrono>
#include <thread>

namespace lw::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The cap of the request buffer: a head that fills it without a blank line ends the read with an
// error, and the connection closes unanswered.
constexpr std::size_t kHeadLimit = 8 * 1024;
// Set once per connection, so reading the head and writing the answer share these five seconds.
constexpr auto kExchangeDeadline = std::chrono::seconds(5);
constexpr int kMaxOpen = 16;  // scrapers; more at once are closed

// Each pending handler holds a shared pointer to the exchange, so it lives until the last one has
// run or been dropped. It keeps only references to the listener's render function and counter,
// which must outlive it.
class MetricsExchange : public std::enable_shared_from_this<MetricsExchange> {
 public:
  MetricsExchange(tcp::socket socket, const std::function<std::string()>& render, std::atomic<int>& open)
      : socket_(std::move(socket)), render_(render), open_(open), deadline_(socket_.get_executor()),
        request_(kHeadLimit) {
    open_.fetch_add(1);
  }
  ~MetricsExchange() { open_.fetch_sub(1); }

  void Run() {
    deadline_.expires_after(kExchangeDeadline);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // A cancelled wait arrives with an error and does nothing; a real expiry closes the socket,
      // which makes the pending read or write finish too.
      if (!ec) self->Close();
    });
    asio::async_read_until(socket_, request_, "\r\n\r\n",
                           [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                             if (ec) return self->Close();
                             self->Answer();
                           });
  }

 private:
  void Answer() {
    std::string head(asio::buffers_begin(request_.data()), asio::buffers_end(request_.data()));
    // The space or question mark after the path is part of the match, so "GET /metrics?x=1 " is
    // answered and "GET /metricsfoo " gets 404.
    const bool metrics = head.rfind("GET /metrics ", 0) == 0 || head.rfind("GET /metrics?", 0) == 0;
    std::string body = metrics ? render_() : "not found\n";
    // Kept in a member because the asynchronous write only refers to the bytes and does not copy
    // them.
    answer_ = std::string(metrics ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
              "Content-Type: " + (metrics ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain") +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    asio::async_write(socket_, asio::buffer(answer_), [self = shared_from_this()](boost::system::error_code, std::size_t) {
      self->Close();
    });
  }

  // Can run twice, from the deadline and then from the operation it interrupted; socket errors are
  // ignored for that reason.
  void Close() {
    deadline_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  const std::function<std::string()>& render_;
  std::atomic<int>& open_;
  asio::steady_timer deadline_;
  asio::streambuf request_;
  std::string answer_;
};

}  // namespace

struct MetricsListener::Impl {
  // Before io: exchanges still held by its handlers when it ends use them as they go.
  std::function<std::string()> render;
  std::atomic<int> open{0};
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  uint16_t port = 0;

  void Accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      // With 16 exchanges alive the next socket is not handed on, and its destructor closes it.
      // Accepting continues either way, also after a failed accept.
      if (!ec && open.load() < kMaxOpen) std::make_shared<MetricsExchange>(std::move(socket), render, open)->Run();
      Accept();
    });
  }
};

MetricsListener::MetricsListener() : impl_(std::make_unique<Impl>()) {}

MetricsListener::~MetricsListener() { Stop(); }

bool MetricsListener::Start(const std::string& hostAndPort, std::function<std::string()> render, std::string& error) {
  // Splitting at the last colon keeps IPv6 whole: "[::1]:9100" gives "[::1]", then "::1" without
  // brackets, and port 9100.
  const std::size_t colon = hostAndPort.rfind(':');
  std::string host = hostAndPort.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  unsigned long port = 0;
  try {
    // 65536 stands for a missing or unreadable port, so the range check below refuses it together
    // with a bad address.
    port = colon == std::string::npos ? 65536 : std::stoul(hostAndPort.substr(colon + 1));
  } catch (const std::exception&) {
    port = 65536;
  }
  if (ec || port > 65535) {
    error = "the metrics address is an IP address and port, HOST:PORT, not '" + hostAndPort + "'";
    return false;
  }
  const tcp::endpoint endpoint(address, static_cast<uint16_t>(port));
  Impl& impl = *impl_;
  impl.acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so the error reported is that of the first
  // failure.
  if (!ec) impl.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl.acceptor.bind(endpoint, ec);
  if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Read back from the socket, since port 0 lets the system choose.
  if (!ec) impl.port = impl.acceptor.local_endpoint(ec).port();
  if (ec) {
    boost::system::error_code ignored;
    impl.acceptor.close(ignored);
    error = "cannot listen for metrics on " + hostAndPort + ": " + ec.message();
    return false;
  }
  // Must be in place before the thread starts, because exchanges read it by reference there.
  impl.render = std::move(render);
  impl.Accept();
  impl.thread = std::thread([&impl] { impl.io.run(); });
  return true;
}

uint16_t MetricsListener::Port() const { return impl_->port; }

// Does nothing if never started or already stopped. Otherwise it waits for a running handler,
// render included, so render must not call it; unfinished exchanges are not completed. The
// acceptor is closed only after the join, when the loop's thread can no longer be using it.
void MetricsListener::Stop() {
  Impl& impl = *impl_;
  if (!impl.thread.joinable()) return;
  impl.io.stop();
  impl.thread.join();
  boost::system::error_code ignored;
  impl.acceptor.close(ignored);
}

}  // namespace lw::detail
