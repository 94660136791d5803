// wschat: a WebSocket chat demo. Each line typed is sent as one message; every status change
// and every frame received is an entry in the log window.
#pragma once

#include <optional>
#include <string>

#include "lwWebSocket.h"

#include "lwConsoleWindow.h"

// The log window: its size, and its place as given in screen pixels (x from the left, y up
// from the bottom); a terminal scales pixels to cells of this width (lwConsoleWindow.h).
inline constexpr lwPoint kLogPosition{354, 110};
inline constexpr int kLogRows = 30;
inline constexpr int kLogColumns = 45;
inline constexpr int kCellWidthPixels = 8;

// The status codes of the log window's entries.
enum StatusCode : int {
  kDisconnected = 1,
  kConnecting = 2,
  kConnected = 3,
  kSent = 4,
  kReceived = 5,
  kPingReceived = 6,
  kPongReceived = 7,
};

// The address wschat connects to: the argument (or the default echo address), trimmed and lower-cased, with "ws://" put in front unless it starts with ws://, ws:\\,
// wss:// or wss:\\ (backslash forms are kept as they are).
std::string SettleAddress(const std::string& argument);

// The receive thread: logs what arrives, pings when nothing does, and sets the socket's
// Terminated once a ping has failed.
void RECEIVE(lwWebSocket socket);

// Writes one entry (label and message, in the color of the code) into the log window, which
// the first call creates. Safe from both threads; leaves the caller's color at the entry's.
void STATUSLOG(int code, const std::optional<std::string>& message = std::nullopt);

// Where the log window will open (kLogPosition unless set before the first entry).
void SetLogPosition(lwPoint position);
// How many entries have been written so far.
long StatusLogEntries();

// For tests: the log window (nullptr before the first entry), and forgetting it, as at start.
lwConsoleWindow* StatusLogWindow();
void ForgetStatusLog();
