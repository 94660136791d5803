// wschat's settings.
#pragma once

#include <optional>
#include <string>

// The default echo address setting (defaultEchoAddress of wschat.settings, found by
// lwSettingsFile::ProgramSettingsPath): absent when the file cannot be read or lacks it, with
// `error` saying why.
std::optional<std::string> DefaultEchoAddress(std::string& error);

// Where that file is for the running program.
std::string WsChatSettingsPath();
