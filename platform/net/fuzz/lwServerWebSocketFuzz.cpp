// The server's WebSocket (internal session and channel) on arbitrary client bytes. The first
// input byte picks whether the client offered permessage-deflate (bit 0) and the size of the
// pieces the rest is written in (the other bits); the rest is the client's frames after an
// accepted upgrade, to an echo handler on its own thread, with small limits. The client then
// ends its side and reads whatever comes back. What must hold: no crash, and the connection
// always ends (the server's end reached, its handler returned) within a few seconds.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lwServerWebSocketSession.h"
#include "lwWebSocketThreads.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One event loop for every input, as a server's I/O thread.
struct Loop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread{[this] { io.run(); }};
  lw::detail::WebSocketThreads handlers;
};

lwServerRequest UpgradeRequest(bool deflate) {
  lwServerRequest request;
  request.Headers = {{"Host", "127.0.0.1"},
                     {"Upgrade", "websocket"},
                     {"Connection", "Upgrade"},
                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                     {"Sec-WebSocket-Version", "13"}};
  if (deflate) request.Headers.emplace_back("Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits");
  return request;
}

// Reads what comes back until the server closes, for at most `deadline`.
void ReadToClose(int fd, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Loop* loop = new Loop;  // never destroyed: its thread runs for the whole process
  if (size == 0) return 0;
  const bool deflate = (data[0] & 1) != 0;
  const std::size_t piece = 1 + (data[0] >> 1) * 64;

  tcp::socket client(loop->io);
  boost::system::error_code ec;
  client.connect(loop->acceptor.local_endpoint(), ec);
  if (ec) return 0;
  auto accepted = std::make_shared<tcp::socket>(loop->io);
  loop->acceptor.accept(*accepted, ec);
  if (ec) return 0;

  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  lw::detail::WebSocketStart start;
  lwServerWebSocketOptions options;
  options.messageLimit = 64 * 1024;
  options.compression = true;
  options.sendTimeout = std::chrono::milliseconds(500);
  options.closeTimeout = std::chrono::milliseconds(200);
  options.idleTimeout = std::chrono::milliseconds(2000);
  start.upgrade = std::make_shared<lwWebSocketUpgrade>(lwWebSocketUpgrade{
      [](lwServerWebSocket socket) {
        while (auto message = socket.Recv()) {
          if (!socket.Send(*message, *socket.OpCode())) break;
        }
      },
      options, UpgradeRequest(deflate)});
  start.remote = "127.0.0.1";
  start.owner = accepted;
  start.threads = &loop->handlers;
  start.onEnd = [&](int, uint64_t) {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  };
  asio::post(loop->io, [accepted, start = std::move(start)]() mutable {
    lw::detail::StartServerWebSocket(*accepted, std::move(start));
  });
  accepted.reset();

  // The client's frames in pieces, then its end of the connection; what comes back is read
  // meanwhile by the kernel's buffers and afterwards here.
  const int fd = client.native_handle();
  for (std::size_t at = 1; at < size; at += piece) {
    const std::size_t length = std::min(piece, size - at);
    if (::send(fd, data + at, length, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
  }
  ::shutdown(fd, SHUT_WR);
  ReadToClose(fd, std::chrono::seconds(5));
  client.close(ec);

  std::unique_lock lock(mutex);
  if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return ended; })) std::abort();  // it hung
  lock.unlock();
  loop->handlers.Wait();
  return 0;
}
