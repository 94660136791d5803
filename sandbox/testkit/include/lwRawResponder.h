// A loopback TCP peer that replays canned bytes, for replies real servers will not send.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace lwtest {

// Listens on 127.0.0.1 (a free port) and takes connections one after the other. On each it
// records what the client sends until the request head (and a body announced by
// Content-Length, or a chunked one) has arrived, then acts by its mode:
//   ReplyThenClose  sends the reply, then closes
//   ReplyThenStall  sends the reply and keeps the connection open until destroyed
//   CloseAtOnce     closes right after accepting, reading nothing
//   Stall           reads the request and never answers, keeping the connection open
//   EndlessHead     sends the reply, then header lines ("X-Filler: ...") without end, until the
//                   client closes or stops reading (a hostile server or proxy)
class RawResponder {
 public:
  enum class Mode { ReplyThenClose, ReplyThenStall, CloseAtOnce, Stall, EndlessHead };
  // The longest wait for a client's request before the responder acts anyway.
  static constexpr std::chrono::milliseconds kRequestWait{5000};

  explicit RawResponder(std::string reply, Mode mode = Mode::ReplyThenClose);
  ~RawResponder();
  RawResponder(const RawResponder&) = delete;
  RawResponder& operator=(const RawResponder&) = delete;

  int Port() const;  // 0 when the responder could not listen (a message went to stderr)
  // The bytes the client sent on the last connection, once its request head (and a body
  // announced by Content-Length) has arrived or the wait is over.
  std::string Received(std::chrono::milliseconds wait = std::chrono::seconds(5)) const;
  int Connections() const;  // connections accepted so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lwtest
