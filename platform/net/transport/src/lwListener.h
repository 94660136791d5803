// A listening socket on a given local address and a free port that takes one incoming
// connection within a deadline: the data connection of active-mode FTP, where the client
// names its own address (PORT/EPRT) and the server connects to it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>

#include "lwByteSource.h"
#include "lwConnection.h"
#include "lwErrorState.h"

namespace lw::detail {

class lwListener {
 public:
  explicit lwListener(asio::io_context& context);
  ~lwListener();
  lwListener(const lwListener&) = delete;
  lwListener& operator=(const lwListener&) = delete;

  // Binds the local address on a port the system picks, and listens.
  lwFailure Open(const asio::ip::address& local);
  // The address and port bound (port 0 before Open).
  tcp::endpoint Local() const;

  // Waits until the deadline for one connection and hands it to `into` (which must use the
  // same io_context). With `from`, connections from any other address are closed and the
  // wait goes on: a data connection must come from the control connection's peer.
  lwFailure AcceptOne(lwConnection& into, const lwDeadline& deadline,
                      std::optional<asio::ip::address> from = std::nullopt);

  void Close();

 private:
  asio::io_context& context_;
  tcp::acceptor acceptor_;
};

}  // namespace lw::detail
