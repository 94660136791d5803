// The sandbox's WebSocket plug-in for lwhttpd: "/prg/chat", a chat room in which every message
// of one client goes to every other, and "/prg/echo", which sends each message back (for the
// tests and the benchmark). Both accept permessage-deflate when the client offers it.
#include "ChatRoom.h"
#include "lwPlugin.h"
#include "lwWorkerThread.h"

namespace {

ChatRoom room;

lwServerWebSocketOptions Options() {
  lwServerWebSocketOptions options;
  options.compression = true;
  return options;
}

// A plain request to a WebSocket address.
void AnswerNotUpgrade(lwWorkerThread& worker) {
  worker.HTTPResponse.StatusCode = 426;
  worker.HTTPResponse.SetHeader("Upgrade", "websocket");
  worker.HTTPResponse.ContentType = "text/plain; charset=utf-8";
  worker.HTTPResponse.Content = "This address speaks WebSocket only.\n";
}

void Chat() {
  lwWorkerThread& worker = *lwCurrentWorker();
  const bool accepted = worker.AcceptWebSocket(
      [](lwServerWebSocket socket) {
        const uint64_t id = room.Join(socket);
        while (auto message = socket.Recv()) room.Broadcast(id, *message, *socket.OpCode());
        room.Leave(id);
      },
      Options());
  if (!accepted) AnswerNotUpgrade(worker);
}

void Echo() {
  lwWorkerThread& worker = *lwCurrentWorker();
  const bool accepted = worker.AcceptWebSocket(
      [](lwServerWebSocket socket) {
        while (auto message = socket.Recv()) {
          if (!socket.Send(*message, *socket.OpCode())) break;
        }
      },
      Options());
  if (!accepted) AnswerNotUpgrade(worker);
}

const lwPluginEntryPoint kEntries[] = {{"chat", Chat}, {"echo", Echo}, {nullptr, nullptr}};
const lwPluginTable kTable = {LW_PLUGIN_TABLE_VERSION, "chatroom", nullptr, nullptr, kEntries, nullptr, nullptr};

}  // namespace

extern "C" LW_API const lwPluginTable* lwPluginEntry(void) { return &kTable; }
