// One HTTP/2 connection that several threads use at once, each request a stream of it. The
// connection has an I/O thread of its own that reads and writes the TLS stream and drives the
// session (lwH2Session); a request thread submits its stream and waits for it, with the client's
// deadlines: the request must go out within the write time-out of its last progress (a flow
// control window that never opens ends there), the response head must be whole within the read
// time-out of the request going out, and each later wait for the body is bounded by the read
// time-out again; only bytes of a response (header fields, DATA payload) count as progress. A
// stream that times out is reset; the connection ends when no response bytes have arrived on it
// for the read time-out, or when a write is not taken within the write time-out.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lwConnection.h"
#include "lwH2Session.h"

namespace lw::detail {

class lwH2Connection {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    lwH2Session::Limits limits;
    std::chrono::milliseconds writeTimeout = kDefaultIoTimeout;
  };

  struct Outcome {
    std::unique_ptr<lwHTTPResponse> response;  // the whole response, or nullptr
    lwFailure failure;
    bool sending = false;          // it failed while the request was going out
    bool unprocessed = false;      // the server never processed it: it may be sent again
    bool requestSeen = false;      // some of the request went out
    bool nothingReceived = false;  // no frame of a response arrived
  };

  // Takes over a connection whose TLS handshake chose h2, with the io_context it was made on
  // (which from now on only the connection's I/O thread runs).
  lwH2Connection(std::unique_ptr<asio::io_context> context, std::unique_ptr<lwConnection> connection,
                 Settings settings);
  // Says GOAWAY (waiting briefly for it to go out), closes and joins the I/O thread. No
  // Exchange may be running.
  ~lwH2Connection();
  lwH2Connection(const lwH2Connection&) = delete;
  lwH2Connection& operator=(const lwH2Connection&) = delete;

  // Sends one request as a new stream and waits for its whole response, the waits bounded by
  // the read time-out (the connection's write time-out bounds its writes) and the whole
  // exchange by `until`. Thread-safe.
  Outcome Exchange(lwH2Request request, std::chrono::milliseconds readTimeout,
                   uint64_t bodyLimit, Clock::time_point until = Clock::time_point::max());
  // Whether a new request can go on this connection.
  bool AcceptsStreams() const;

 private:
  void StartRead(bool direct = true);
  void ReadNow();
  void OnRead(const error_code& ec, size_t got);
  void Flush();
  void OnWritten(const error_code& ec);
  void BeginClose();
  // Ends the session with the failure and closes the socket (I/O thread only).
  void Shut(const lwFailure& failure);
  // The failure of a stream whose wait ran out, and resets it (lock held).
  void TimeOut(lwH2Stream& stream, const std::shared_ptr<lwH2Stream>& shared,
               std::chrono::milliseconds readTimeout);

  Settings settings_;
  std::unique_ptr<asio::io_context> context_;
  std::unique_ptr<lwConnection> connection_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::steady_timer writeTimer_;

  mutable std::mutex mutex_;  // guards session_, ended_, flushPosted_, the streams
  lwH2Session session_;
  bool ended_ = false;
  bool flushPosted_ = false;  // a Flush is on its way to the I/O thread

  // I/O thread only.
  std::vector<uint8_t> readBuffer_;
  std::string writing_;
  bool writePending_ = false;
  bool closing_ = false;

  std::thread thread_;
};

}  // namespace lw::detail
