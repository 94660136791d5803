// wschat's settings file.
#include "WsChatSettings.h"

#include "lwConsole.h"
#include "lwSettingsFile.h"

namespace {
// Both lookups below pass this name with the same program name, so the reported path and the file
// read agree.
constexpr const char* kSettingsFileName = "wschat.settings";
}

std::string WsChatSettingsPath() { return lwSettingsFile::ProgramSettingsPath(AppName(true), kSettingsFileName); }

std::optional<std::string> DefaultEchoAddress(std::string& error) {
  return lwSettingsFile::ProgramSetting(AppName(true), kSettingsFileName, "defaultEchoAddress", error);
}
