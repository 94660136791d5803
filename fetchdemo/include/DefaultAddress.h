// The default address of a demo program: a setting in the program's settings file
// (lwSettingsFile::ProgramSettingsPath: beside the program, or under etc/loomwire installed).
#pragma once

#include <optional>
#include <string>

struct DefaultAddressSetting {
  const char* fileName;  // "fetchdemo.settings"
  const char* name;      // "defaultAddress"
  const char* what;      // "default address", for the message box
};

// The setting's value; absent when the file cannot be read, is malformed or lacks it, with
// `error` saying why ("FILE:LINE: reason").
std::optional<std::string> DefaultAddress(const DefaultAddressSetting& setting, std::string& error);

// The argument when there is one, else the setting. When the setting cannot be read, a message
// box says so ("Unable to read the <what> (<name>):" and the reason) and the result is absent.
std::optional<std::string> ArgumentOrDefault(const std::optional<std::string>& argument,
                                             const DefaultAddressSetting& setting);

// Two usage lines, indented by `indent`: "default: VALUE" (or why there is none) and
// "(NAME in FILE)"; the first continues the line that `start` begins.
void ShowDefaultAddress(const std::string& start, const std::string& indent, const DefaultAddressSetting& setting);
