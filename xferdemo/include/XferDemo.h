// XferDemo: logs in to an FTP or FTPS server and runs a fixed script of directory and file
// operations, with a listing after each step and, with /show, the client's progress reports.
#pragma once

#include <optional>
#include <string>

#include "lwArgs.h"

class lwFTPClient;

// The switches of arguments 5 to 7, read from their joined, lower-cased text.
struct XferSwitches {
  bool passive = false;
  bool secureData = false;
  bool show = false;
};
XferSwitches ReadSwitches(const std::string& switchText);
// Arguments 5, 6 and 7 joined without separator (an absent one adds nothing), lower-cased.
std::string SwitchText(const lwArgs& args);

// Prints one progress report: the code and the value, grey for the routine codes 12050 to
// 12072, red for any other; the colour is set back afterwards.
void DISPLAYSTATUS(int code, const std::string& value);
// Shows the message in yellow (when given) and waits for a key; then ends the program unless
// quit is false.
void TERMINATE(const std::optional<std::string>& message, std::optional<bool> quit = std::nullopt);
// Prompts for a key, then lists the client's current remote directory.
void SHOWDIR(lwFTPClient& client);
