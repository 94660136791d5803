// The demo login: settings file and form.
#include "PostDemo.h"

#include "lwConsole.h"
#include "lwForm.h"

#include <filesystem>
#include <fstream>

namespace {
constexpr const char* kSettingsFileName = "postdemo.settings";
constexpr std::size_t kMaxLineLength = 1024;
}  // namespace

std::optional<LoginSettings> LoadLoginSettings(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::optional<std::string> userId, password;
  std::string line;
  while (std::getline(file, line) && line.size() <= kMaxLineLength) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("UID=")) userId = line.substr(4);
    if (line.starts_with("PWD=")) password = line.substr(4);
  }
  if (!userId || !password) return std::nullopt;
  return LoginSettings{*userId, *password};
}

std::string LoginSettingsPath() {
  return (std::filesystem::path(AppName(true)).parent_path() / kSettingsFileName).string();
}

lwForm LoginForm(const LoginSettings& login) {
  lwForm form;
  form.SetVar("UID", login.userId);
  form.SetVar("PWD", login.password);
  return form;
}
