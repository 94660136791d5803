// RECEIVE: the second thread. It logs every frame that arrives and pings the peer whenever a
// receive brings nothing; the first failed ping ends it.
#include "WsChat.h"
#include "lwConsole.h"

namespace {

constexpr int kPingWaitMs = 4000;
constexpr int kNoOpcodePause = 20;  // hundredths of a second

}  // namespace

void RECEIVE(lwWebSocket socket) {
  std::optional<std::string> reply;
  while (!socket.Terminated) {
    const std::optional<std::string> data = socket.Recv();
    if (!data) {
      LineOut("send ping", socket.ErrorCode(), socket.ErrorMessage());
      if (!socket.Ping("", kPingWaitMs, reply)) {
        LineOut("exit PING failed");
        break;
      }
      continue;
    }
    if (!socket.OpCode())
      Sleep(kNoOpcodePause);
    else if (socket.OpCode() == lwWebSocket::kPing)
      STATUSLOG(kPingReceived, data);
    else if (socket.OpCode() == lwWebSocket::kPong)
      STATUSLOG(kPongReceived, data);
    else
      STATUSLOG(kReceived, data);
  }
  LineOut("exiting receive thread");
  socket.Terminated = true;
  STATUSLOG(kDisconnected, reply);
}
