// wschat's MAIN: settle the address, shape the main console, connect, start the receive
// thread, send each typed line until ESC, a failed send or the end of the connection.
#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "WsChat.h"
#include "WsChatSettings.h"
#include "lwConsole.h"
#include "lwSSLContext.h"

namespace {

constexpr lwPoint kMainConsolePosition{0, 23};
constexpr int kMainConsoleRows = 35;
constexpr int kMainConsoleColumns = 95;
constexpr double kKeyPollSeconds = 0.1;
constexpr int kShutdownPause = 100;  // hundredths of a second

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool HasWebSocketScheme(std::string_view address) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"ws://", "ws:\\\\", "wss://",
                                                                "wss:\\\\"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](std::string_view prefix) { return address.starts_with(prefix); });
}

// Connected: the lines above the typing area. False when the connection failed.
bool Connect(lwWebSocket& socket, const std::string& address) {
  STATUSLOG(kConnecting, address);
  Out("connecting to");
  LineOut(address);
  if (!socket.Connect(address)) {
    MsgBox("Unable to connect to: " + address + "\nError code: " + std::to_string(socket.ErrorCode()) +
           " (" + socket.ErrorMessage() + ")");
    return false;
  }
  STATUSLOG(kConnected);
  LineOut("connected");
  if (socket.isSecure()) {
    Out(" (using secure connection)");
    SetColor("w+/n");
    LineOut(socket.GetCurrentCipher(true));
    LineOut();
  }
  SetColor("g/n");
  LineOut("Type a message, hit ENTER to send");
  LineOut("ESC to exit...");
  LineOut();
  LineOut();
  SetColor("w/n");
  return true;
}

// Reads keys until ESC, a failed send or the receive thread's end.
void Chat(lwWebSocket& socket) {
  std::string buffer;
  while (!socket.Terminated) {
    const int key = PollKey(kKeyPollSeconds);
    if (key <= 0) continue;
    if (key == lwKey::Esc) {
      socket.close();
      return;
    }
    if (key == lwKey::Enter) {
      STATUSLOG(kSent, buffer);
      if (socket.send(buffer) == -1) {
        STATUSLOG(kDisconnected, socket.ErrorMessage());
        return;
      }
      LineOut();
      buffer.clear();
      continue;
    }
    const std::string character = CharFromCode(key);
    Out(character);
    buffer += character;
  }
}

void ShutDown(lwWebSocket& socket) {
  SetColor("r+/n");
  LineOut();
  LineOut("disconnected");
  socket.destroy();
  lwSSLFreeErrorQueue();
  Sleep(kShutdownPause);
  WaitPrompt("Press any key to continue...");
}

}  // namespace

std::string SettleAddress(const std::optional<std::string>& argument) {
  // Only spaces are blanks (lwBlanks.h): a tab or a line break stays in the address.
  std::string address = LowerCase(lwTrimBlanks(argument.value_or(kDefaultEchoAddress)));
  if (!HasWebSocketScheme(address)) address.insert(0, "ws://");
  return address;
}

void MAIN(const lwArgs& args) {
  const std::string address = SettleAddress(args[0]);
  AppWindow().Configure(nullptr, nullptr, kMainConsolePosition, kMainConsoleRows, kMainConsoleColumns,
                        AppName() + " " + address);
  lwWebSocket socket;
  if (!Connect(socket, address)) return;
  socket.SetBlockingMode(false);
  lwThread().start(RECEIVE, socket);
  ShowCursor(true);
  Chat(socket);
  ShutDown(socket);
}
