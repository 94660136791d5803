// The sandbox's WebSocket plug-in for lwhttpd: "/prg/chat", a chat room in which every message
// of one client goes to every other, and "/prg/echo", which sends each message back (for the
// tests and the benchmark). Both accept permessage-deflate when the client offers it.
//
// Settings (all optional; the tests make the time-outs short):
//   messageLimit = BYTES     sendTimeout = MS     closeTimeout = MS     idleTimeout = MS
//   compression = on|off
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "ChatRoom.h"
#include "lwPlugin.h"
#include "lwWorkerThread.h"

namespace {

ChatRoom room;
lwServerWebSocketOptions options = [] {
  lwServerWebSocketOptions defaults;
  defaults.compression = true;
  return defaults;
}();

const lwServerWebSocketOptions& Options() { return options; }

bool ParseNumber(std::string_view text, uint64_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Reads one setting into `options`; the reason when it is not usable.
std::string Apply(std::string_view name, std::string_view value) {
  if (name == "compression") {
    if (value != "on" && value != "off") return "compression is on or off";
    options.compression = value == "on";
    return {};
  }
  uint64_t number = 0;
  if (!ParseNumber(value, number) || number == 0) return std::string(name) + " is a whole number above 0";
  if (name == "messageLimit") {
    options.messageLimit = number;
  } else {
    const std::chrono::milliseconds time(static_cast<int64_t>(number));
    if (name == "sendTimeout") options.sendTimeout = time;
    if (name == "closeTimeout") options.closeTimeout = time;
    if (name == "idleTimeout") options.idleTimeout = time;
  }
  return {};
}

int Configure(const lwPluginSetting* settings, size_t count, char* error, size_t errorSize) {
  for (size_t i = 0; i < count; ++i) {
    const std::string reason = Apply(settings[i].name, settings[i].value);
    if (!reason.empty()) {
      std::snprintf(error, errorSize, "%s", reason.c_str());
      return 1;
    }
  }
  return 0;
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
const char* const kSettingNames[] = {"messageLimit", "sendTimeout", "closeTimeout", "idleTimeout",
                                     "compression",  nullptr};
const lwPluginTable kTable = {LW_PLUGIN_TABLE_VERSION, "chatroom", nullptr, nullptr, kEntries, kSettingNames,
                              Configure};

}  // namespace

extern "C" LW_API const lwPluginTable* lwPluginEntry(void) { return &kTable; }
