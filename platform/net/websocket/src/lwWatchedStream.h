// The layer between Beast's WebSocket stream and the transport (TCP, or TLS over TCP).
//
// It passes every read and write through, and watches two things Beast does not offer:
//  - The answer to the upgrade request. Beast reads the whole HTTP answer, body included, so an
//    answer other than 101 without a length (a 200 with Upgrade headers, say) would keep the
//    handshake waiting for the end of the connection. The layer ends such an answer right after
//    its head, and keeps its status line for the error message.
//  - Write progress. Each write that moved bytes is reported, so a send can fail when the peer
//    stops reading for too long rather than when a large message takes long.
//  - The close codes of the server's frames (lwCloseCodeWatch), mended where Beast judges them
//    otherwise than RFC 6455.
// And it bounds the wait for the peer's end of the connection after the close frames: Beast
// waits for it without a limit when it failed the connection itself. When the wait runs out the
// layer closes the socket and reports the teardown as done, so Beast completes the read with
// the failure that started the close rather than with the teardown's.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <iterator>
#include <utility>

#include "lwCloseCodeWatch.h"

namespace lw::detail {

class lwUpgradeWatch {
 public:
  // A longer answer head stops the watch; Beast's own header limit then fails it.
  static constexpr size_t kHeadLimit = 16 * 1024;

  // Takes the next bytes of the answer and returns how many of them to hand on: all of them,
  // or, for a refusal, those up to the end of its head.
  size_t Take(const char* data, size_t size);

  bool Watching() const { return watching_; }
  // True once the answer's head is in and its status is not 101.
  bool Declined() const { return declined_; }
  // The answer's status line without "HTTP/1.1 ", e.g. "200 OK"; empty before the head is in.
  const std::string& Status() const { return status_; }
  // How many bytes of the latest Take were the head's, once it ended in them; the rest are the
  // first frames.
  size_t HeadBytesOfLastTake() const { return headBytesOfLastTake_; }

 private:
  std::string head_;
  std::string status_;
  bool watching_ = true;
  bool declined_ = false;
  size_t headBytesOfLastTake_ = 0;
};

template <class Next>
class lwWatchedStream {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit lwWatchedStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  const lwUpgradeWatch& Upgrade() const { return upgrade_; }
  const lwCloseCodeWatch& CloseCodes() const { return closeCodes_; }
  // Called on the I/O thread after each write that moved bytes.
  void OnWriteProgress(std::function<void()> callback) { onWritten_ = std::move(callback); }
  // The longest wait for the peer's end of the connection once the close frames went.
  void SetTeardownWait(std::chrono::milliseconds wait) { teardownWait_ = wait; }

  template <class Handler>
  void AsyncTeardown(boost::beast::role_type role, Handler&& handler) {
    auto timer = std::make_shared<boost::asio::steady_timer>(get_executor());
    auto gaveUp = std::make_shared<bool>(false);
    timer->expires_after(teardownWait_);
    timer->async_wait([this, gaveUp](const boost::system::error_code& ec) {
      if (ec) return;
      *gaveUp = true;
      boost::beast::close_socket(boost::beast::get_lowest_layer(next_));
    });
    using boost::beast::websocket::async_teardown;
    async_teardown(role, next_,
                   [timer, gaveUp, done = std::decay_t<Handler>(std::forward<Handler>(handler))](
                       const boost::system::error_code& ec) mutable {
                     timer->cancel();
                     std::move(done)(*gaveUp ? boost::system::error_code() : ec);
                   });
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::system::error_code, size_t)>(
        [this](auto completion, const Buffers& into) {
          if (upgrade_.Declined()) {  // the refusal's body is not read
            boost::asio::post(get_executor(), [done = std::move(completion)]() mutable {
              std::move(done)(boost::asio::error::eof, 0);
            });
            return;
          }
          next_.async_read_some(into, [this, into, done = std::move(completion)](
                                          const boost::system::error_code& ec, size_t got) mutable {
            got = upgrade_.Watching() ? WatchUpgrade(into, got) : WatchFrames(into, got, 0);
            // The bytes fill the pieces in order: while they end inside the first, the rest of
            // it follows them.
            const boost::asio::mutable_buffer first(*boost::asio::buffer_sequence_begin(into));
            if (!ec && closeCodes_.AwaitsCodeEnd() && got < first.size()) {
              ReadRestOfCloseCode(first, got, std::move(done));
              return;
            }
            std::move(done)(ec, got);
          });
        },
        handler, buffers);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return boost::asio::async_initiate<Handler, void(boost::system::error_code, size_t)>(
        [this](auto completion, const Buffers& from) {
          next_.async_write_some(from, [this, done = std::move(completion)](
                                           const boost::system::error_code& ec, size_t put) mutable {
            if (put > 0 && onWritten_) onWritten_();
            std::move(done)(ec, put);
          });
        },
        handler, buffers);
  }

 private:
  template <class Buffers>
  size_t WatchUpgrade(const Buffers& into, size_t got) {
    size_t left = got;
    size_t handed = 0;
    for (auto it = boost::asio::buffer_sequence_begin(into);
         left > 0 && it != boost::asio::buffer_sequence_end(into); ++it) {
      const boost::asio::mutable_buffer piece(*it);
      const size_t size = std::min(left, piece.size());
      const size_t kept = upgrade_.Take(static_cast<const char*>(piece.data()), size);
      handed += kept;
      if (kept < size) break;  // a refusal's head ended inside this piece
      left -= size;
      if (!upgrade_.Watching()) {
        // Accepted: the bytes after the head, here and in the pieces after, are frames.
        const size_t head = upgrade_.HeadBytesOfLastTake();
        closeCodes_.Take(static_cast<char*>(piece.data()) + head, size - head);
        WatchFrames(into, left, static_cast<size_t>(std::distance(boost::asio::buffer_sequence_begin(into), it)) + 1);
        handed += left;
        break;
      }
    }
    return handed;
  }

  // The read ended between the two bytes of a close code: reads on into the rest of the buffer
  // they are in, so that Beast gets the code whole, as the watch may have to mend it.
  template <class Handler>
  void ReadRestOfCloseCode(boost::asio::mutable_buffer whole, size_t got, Handler&& handler) {
    next_.async_read_some(whole + got, [this, whole, got, done = std::forward<Handler>(handler)](
                                           const boost::system::error_code& ec, size_t more) mutable {
      closeCodes_.TakeMore(static_cast<char*>(whole.data()) + got, more);
      std::move(done)(more > 0 ? boost::system::error_code() : ec, got + more);
    });
  }

  // Hands `got` bytes of the pieces from the one numbered `first` on to the close code watch.
  template <class Buffers>
  size_t WatchFrames(const Buffers& into, size_t got, size_t first) {
    size_t left = got;
    auto it = boost::asio::buffer_sequence_begin(into);
    std::advance(it, static_cast<std::ptrdiff_t>(first));
    for (; left > 0 && it != boost::asio::buffer_sequence_end(into); ++it) {
      const boost::asio::mutable_buffer piece(*it);
      const size_t size = std::min(left, piece.size());
      closeCodes_.Take(static_cast<char*>(piece.data()), size);
      left -= size;
    }
    return got;
  }

  Next next_;
  lwUpgradeWatch upgrade_;
  lwCloseCodeWatch closeCodes_;
  std::function<void()> onWritten_;
  std::chrono::milliseconds teardownWait_{5000};
};

// Beast ends a WebSocket connection through these; the layer hands them to its transport.
template <class Next>
void teardown(boost::beast::role_type role, lwWatchedStream<Next>& stream,
              boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, lwWatchedStream<Next>& stream, Handler&& handler) {
  stream.AsyncTeardown(role, std::forward<Handler>(handler));
}

}  // namespace lw::detail
