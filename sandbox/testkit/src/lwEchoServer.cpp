/*
 * Runs the Python echo server as a peer process and builds ws and wss addresses from the ports it
 * reports.
 */
#include "lwEchoServer.h"

#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace lwtest {

EchoServer::EchoServer(std::string pingInterval) {
  // The script takes a directory, so the file name is cut off: /a/b/ca.pem gives /a/b.
  const std::string ca = CaFile();
  peer_ = PeerProcess::Start("echo-server",
                             {PythonPath(), SourceDir() + "/sandbox/echo-server.py", "--cert-dir",
                              ca.substr(0, ca.rfind('/')), "--ping-interval", std::move(pingInterval)});
}

std::string EchoServer::Ws(const std::string& path) const {
  return "ws://127.0.0.1:" + std::to_string(peer_->Port("port")) + path;
}

std::string EchoServer::Wss(const std::string& path) const {
  return "wss://localhost:" + std::to_string(peer_->Port("tls_port")) + path;
}

}  // namespace lwtest
