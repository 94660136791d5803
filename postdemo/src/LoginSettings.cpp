// The demo login: settings file and form.
#include "PostDemo.h"

#include "lwConsole.h"
#include "lwForm.h"
#include "lwSettingsFile.h"

namespace {
constexpr const char* kSettingsFileName = "postdemo.settings";
}  // namespace

std::optional<LoginSettings> LoadLoginSettings(const std::string& path, std::string& error) {
  lwSettingsFile settings;
  if (!settings.ReadComplete(path, {"UID", "PWD"})) {
    // Set only on this path; after a successful read the caller's string keeps whatever it held.
    error = settings.ErrorMessage();
    return std::nullopt;
  }
  // Dereferencing both values relies on the ReadComplete check above, so a key read here must also
  // be in its list.
  return LoginSettings{*settings.Get("UID"), *settings.Get("PWD")};
}

std::string LoginSettingsPath() {
  return lwSettingsFile::ProgramSettingsPath(AppName(true), kSettingsFileName);
}

lwForm LoginForm(const LoginSettings& login) {
  lwForm form;
  // Keep UID ahead of PWD, the order the header promises.
  form.SetVar("UID", login.userId);
  form.SetVar("PWD", login.password);
  return form;
}
