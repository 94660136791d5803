// wschat's MAIN: settle the address, shape the main console, connect, start the receive
// thread, send each typed line until ESC, a failed send or the end of the connection.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "WsChat.h"
#include "DefaultAddress.h"
#include "lwConsole.h"
#include "lwNetError.h"
#include "lwSSLContext.h"

namespace {

constexpr lwPoint kMainConsolePosition{0, 23};
constexpr int kMainConsoleRows = 35;
constexpr int kMainConsoleColumns = 95;
constexpr double kKeyPollSeconds = 0.1;
constexpr int kShutdownPause = 100;  // hundredths of a second
// At the end of piped input: ping rounds at most, and the pause after each pong in which a
// frame the peer sent just before it is logged.
constexpr int kQuietRounds = 5;
constexpr int kQuietPause = 10;  // hundredths of a second
constexpr int kQuietPingWaitMs = 4000;

constexpr DefaultAddressSetting kDefaultEchoAddress = {"wschat.settings", "defaultEchoAddress",
                                                       "default echo address"};

// --help and -h show what the command line takes; any other first argument is an address.
bool WantsUsage(const lwArgs& args) { return args[0] == "--help" || args[0] == "-h"; }

void ShowUsage() {
  LineOut("USAGE: wschat [address]");
  LineOut();
  LineOut("  address - the WebSocket to chat with (ws:// is put in front of an address without");
  ShowDefaultAddress("            ws:// or wss://); ", "            ", kDefaultEchoAddress);
  LineOut();
  LineOut("Type a message and ENTER to send it; ESC ends the chat. Status changes and frames go to");
  LineOut("the LOG window. Piped, each line of standard input is one message and the log goes to");
  LineOut("standard error; at the end of input wschat waits for the peer's answers, then closes.");
  LineOut("For wss:// the client trusts the system's CAs, or the CA file in SSL_CERT_FILE.");
  WaitKey();
}

// In a terminal the log window is a panel over the main console. Beside it where the terminal
// is wide enough; otherwise the main console takes the columns the log window leaves, so no
// line of the chat lies under the log. Elsewhere (piped, headless) the windows stay as given.
struct Layout {
  int mainColumns = kMainConsoleColumns;
  lwPoint logPosition = kLogPosition;
};

Layout LayoutFor(int terminalColumns) {
  Layout layout;
  constexpr int kLogWidth = kLogColumns + 2;  // the panel's frame
  constexpr int kNarrowestMain = 20;
  if (terminalColumns >= kMainConsoleColumns + kLogWidth) {
    layout.logPosition.x = kMainConsoleColumns * kCellWidthPixels;
  } else {
    layout.mainColumns = std::max(terminalColumns - kLogWidth, kNarrowestMain);
    layout.logPosition.x = layout.mainColumns * kCellWidthPixels;
  }
  return layout;
}

bool InTerminal() { return isatty(STDOUT_FILENO) == 1; }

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

// At the end of piped input the peer may still be answering the last lines, and the close
// handshake drops what it sends after our close frame: wait until a ping round brings no new
// log entry, so every answer that came before the peer's pong is logged.
void AwaitQuietPeer(lwWebSocket& socket) {
  for (int round = 0; round < kQuietRounds; ++round) {
    const long before = StatusLogEntries();
    std::optional<std::string> reply;
    if (!socket.Ping("", kQuietPingWaitMs, reply)) return;
    Sleep(kQuietPause);
    if (StatusLogEntries() == before) return;
  }
}

// Reads keys until ESC, a failed send or the receive thread's end.
void Chat(lwWebSocket& socket) {
  std::string buffer;
  while (!socket.Terminated) {
    const int key = PollKey(kKeyPollSeconds);
    if (key <= 0) continue;
    if (key == lwKey::Esc) {
      if (InputEnded()) AwaitQuietPeer(socket);
      socket.close();
      return;
    }
    if (key == lwKey::Enter) {
      STATUSLOG(kSent, buffer);
      if (socket.send(buffer) == -1) {
        // A line that is no text (not UTF-8) is refused before it goes: said, and the chat
        // goes on.
        if (socket.ErrorCode() == static_cast<int>(lwNetError::InvalidArgument)) {
          LineOut();
          LineOut("not sent: " + socket.ErrorMessage());
          buffer.clear();
          continue;
        }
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

std::string SettleAddress(const std::string& argument) {
  // Only spaces are blanks (lwBlanks.h): a tab or a line break stays in the address.
  std::string address = LowerCase(lwTrimBlanks(argument));
  if (!HasWebSocketScheme(address)) address.insert(0, "ws://");
  return address;
}

void MAIN(const lwArgs& args) {
  if (WantsUsage(args)) {
    ShowUsage();
    return;
  }
  const std::optional<std::string> given = ArgumentOrDefault(args[0], kDefaultEchoAddress);
  if (!given) return;
  const std::string address = SettleAddress(*given);
  // The application window is the terminal's size until it is configured.
  const Layout layout = InTerminal() ? LayoutFor(MaxCol() + 1) : Layout{};
  AppWindow().Configure(nullptr, nullptr, kMainConsolePosition, kMainConsoleRows, layout.mainColumns,
                        AppName() + " " + address);
  SetLogPosition(layout.logPosition);
  lwWebSocket socket;
  if (!Connect(socket, address)) return;
  socket.SetBlockingMode(false);
  lwThread().start(RECEIVE, socket);
  ShowCursor(true);
  Chat(socket);
  ShutDown(socket);
}
