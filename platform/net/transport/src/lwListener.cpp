// One listening socket, taking one connection within a deadline.
#include "lwListener.h"

#include <boost/asio/steady_timer.hpp>

namespace lw::detail {

lwListener::lwListener(asio::io_context& context) : context_(context), acceptor_(context) {}

lwListener::~lwListener() { Close(); }

// Calling it again drops the earlier socket first. When one of the three steps fails, the
// half-made acceptor is closed too, so a later AcceptOne answers NotConnected instead of waiting
// on it.
lwFailure lwListener::Open(const asio::ip::address& local) {
  Close();
  const tcp::endpoint endpoint(local, 0);
  error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(1, ec);
  if (ec) {
    Close();
    return lwFail(lwNetError::ConnectFailed, "cannot listen on " + local.to_string() + ": " +
                                                 ec.message(), ec);
  }
  return {};
}

tcp::endpoint lwListener::Local() const {
  error_code ec;
  return acceptor_.is_open() ? acceptor_.local_endpoint(ec) : tcp::endpoint();
}

// Each round races an accept against a timer set to the same absolute deadline, so turned-away
// peers do not lengthen the whole wait.
lwFailure lwListener::AcceptOne(lwConnection& into, const lwDeadline& deadline,
                                std::optional<asio::ip::address> from) {
  if (!acceptor_.is_open())
    return lwFail(lwNetError::NotConnected, "the listener is not open");
  const auto timedOut = [&] {
    return lwFail(lwNetError::ConnectTimeout,
                  "no incoming connection" + (from ? " from " + from->to_string() : "") +
                      " within " + lwDurationText(deadline.length),
                  asio::error::timed_out);
  };
  for (;;) {
    asio::steady_timer timer(context_);
    timer.expires_at(deadline.at);
    error_code result = asio::error::would_block;
    tcp::socket socket(into.Context());
    // Whichever handler runs first cancels the other's wait, so the context runs out of work. Both
    // refer to locals of this round, so both must have run before the round ends.
    timer.async_wait([&](const error_code& ec) {
      if (ec) return;  // cancelled: a connection came first
      error_code ignored;
      acceptor_.cancel(ignored);
    });
    acceptor_.async_accept(socket, [&](const error_code& ec) {
      result = ec;
      timer.cancel();
    });
    lwRunOnce(context_);
    // The timer's cancel reaches the accept as operation_aborted, which is why that code is
    // reported as a time-out and not as a failed connect.
    if (result == asio::error::operation_aborted) return timedOut();
    if (result) return lwFail(lwNetError::ConnectFailed, result.message(), result);

    error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (!ec && (!from || peer.address() == *from)) {
      into.Adopt(std::move(socket));
      return {};
    }
    socket.close(ec);  // gone already, or not the expected peer: keep waiting
    // With connections from other addresses queued up, an accept could keep beating the expired
    // timer; this check ends the loop regardless.
    if (deadline.Passed()) return timedOut();
  }
}

void lwListener::Close() {
  error_code ignored;
  if (acceptor_.is_open()) acceptor_.close(ignored);
}

}  // namespace lw::detail
