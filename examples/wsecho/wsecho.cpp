// wsecho: sends one text message over a WebSocket and prints what comes back.
//
//   usage: wsecho <ws:// or wss:// address> <message>
//          e.g. wsecho ws://127.0.0.1:8080/echo hello   (an echo server answers hello)
//
// A program of its own, built against an installed Loomwire (find_package or pkg-config).
#include <lwWebSocket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wsecho <address> <message>\n  e.g. wsecho ws://127.0.0.1:8080/echo hello\n");
    return EXIT_FAILURE;
  }

  lwWebSocket socket;
  if (!socket.Connect(argv[1])) {
    std::fprintf(stderr, "Error: %s (%s)\n", socket.ErrorMessage().c_str(), socket.ErrorSource().c_str());
    return EXIT_FAILURE;
  }
  if (socket.send(argv[2]) < 0) {
    std::fprintf(stderr, "Error: %s (%s)\n", socket.ErrorMessage().c_str(), socket.ErrorSource().c_str());
    return EXIT_FAILURE;
  }

  // Wait at most 10 s for the answer; the peer's pings, answered by the library, are skipped.
  socket.SetBlockingMode(false);
  socket.SetNonBlockingWait(std::chrono::seconds(10));
  for (;;) {
    auto data = socket.Recv();
    if (!data) {
      std::fprintf(stderr, "Error: %s\n",
                   socket.ErrorCode() == 0 ? "no answer within 10 s" : socket.ErrorMessage().c_str());
      return EXIT_FAILURE;
    }
    if (socket.OpCode() == lwWebSocket::kText || socket.OpCode() == lwWebSocket::kBinary) {
      std::printf("%s\n", data->c_str());
      break;
    }
  }
  socket.close();
  return EXIT_SUCCESS;
}
