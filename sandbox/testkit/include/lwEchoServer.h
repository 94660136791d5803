// The sandbox WebSocket echo server (sandbox/echo-server.py) on free loopback ports, ws and wss,
// for one test. Its certificate comes from the sandbox CA (CaFile()).
#pragma once

#include <memory>
#include <string>

#include "lwPeerProcess.h"

namespace lwtest {

class EchoServer {
 public:
  // pingInterval: seconds between the server's own pings, as text ("0.2"); the default keeps
  // them out of a test's way.
  explicit EchoServer(std::string pingInterval = "60");

  bool Started() const { return peer_ != nullptr; }
  std::string Ws(const std::string& path = "/echo") const;
  std::string Wss(const std::string& path = "/echo") const;
  // Signals the server (see echo-server.py: USR1 drops every connection, USR2 closes them).
  void Signal(int number) { peer_->Signal(number); }

 private:
  std::unique_ptr<PeerProcess> peer_;
};

}  // namespace lwtest
