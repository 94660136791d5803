// The three helpers of the session script: progress lines, the error and end message, listings.
#include <optional>
#include <string>
#include <vector>

#include "XferDemo.h"
#include "lwConsole.h"
#include "lwFTPClient.h"

// The value goes out between two SetColor calls, so the caller's colour is back on return. Both
// range ends are inclusive: the console test expects 12050 and 12072 in "n+/n", 12049 and 12073 in
// "r/n".
void DISPLAYSTATUS(int code, const std::string& value) {
  const bool routine = code >= lwFTPClient::kFirstRoutine && code <= lwFTPClient::kLastRoutine;
  const std::string previous = SetColor(routine ? "n+/n" : "r/n");
  LineOut(code, value);
  SetColor(previous);
}

void TERMINATE(const std::optional<std::string>& message, std::optional<bool> quit) {
  // An empty string still prints a line and waits for a key; nullopt skips both.
  if (message) {
    const std::string previous = SetColor("gr+/n");
    LineOut(*message);
    WaitKey();
    SetColor(previous);
  }
  // An omitted quit counts as true, so a caller that wants to go on must pass false.
  if (quit.value_or(true)) EndProgram();
}

namespace {

// A CR inside a listed name would move the cursor back over the line where the console shows
// it (the other control characters it replaces itself): it shows as U+FFFD.
std::string WithoutCarriageReturns(std::string entry) {
  for (size_t at = entry.find('\r'); at != std::string::npos; at = entry.find('\r', at + 3))
    entry.replace(at, 1, "\xEF\xBF\xBD");
  return entry;
}

}  // namespace

void SHOWDIR(lwFTPClient& client) {
  const std::string previous = SetColor("g/n");
  LineOut();
  LineOut("Push a key to get directory listing...");
  SetColor(previous);
  WaitKey();
  const std::optional<std::vector<std::string>> listing = client.Directory();
  if (!listing || listing->empty()) {
    LineOut("dir: <empty>");
  } else {
    LineOut("dir: ");
    for (const std::string& entry : *listing) LineOut(WithoutCarriageReturns(entry));
  }
  LineOut();
}
