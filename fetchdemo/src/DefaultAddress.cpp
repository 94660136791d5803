// A demo program's default address, from its settings file.
#include "DefaultAddress.h"

#include "lwConsole.h"
#include "lwSettingsFile.h"

std::optional<std::string> DefaultAddress(const DefaultAddressSetting& setting, std::string& error) {
  return lwSettingsFile::ProgramSetting(AppName(true), setting.fileName, setting.name, error);
}

std::optional<std::string> ArgumentOrDefault(const std::optional<std::string>& argument,
                                             const DefaultAddressSetting& setting) {
  // An argument that is present wins even when it is an empty string, and the settings file is
  // then not read at all.
  if (argument) return argument;
  std::string error;
  std::optional<std::string> address = DefaultAddress(setting, error);
  // The box is shown here and the absent result still goes back, so the caller has nothing left to
  // report and just stops, as MAIN does.
  if (!address) MsgBox(std::string("Unable to read the ") + setting.what + " (" + setting.name + "):\n" + error);
  return address;
}

void ShowDefaultAddress(const std::string& start, const std::string& indent, const DefaultAddressSetting& setting) {
  std::string error;
  const std::optional<std::string> address = DefaultAddress(setting, error);
  // A missing setting is no failure here: the reason goes into the line in brackets and the usage
  // carries on without a box.
  LineOut(start + "default: " + address.value_or("none (" + error + ")"));
  LineOut(indent + "(" + setting.name + " in " +
          lwSettingsFile::ProgramSettingsPath(AppName(true), setting.fileName) + ")");
}
