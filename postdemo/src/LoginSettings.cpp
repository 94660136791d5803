// The demo login: settings file and form.
#include "PostDemo.h"

#include "lwConsole.h"
#include "lwForm.h"

#include <filesystem>
#include <fstream>

namespace {
constexpr const char* kSettingsFileName = "postdemo.settings";
// A longer line ends the reading there: values found above it still count, those below it are
// never seen.
constexpr std::size_t kMaxLineLength = 1024;
}  // namespace

std::optional<LoginSettings> LoadLoginSettings(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::optional<std::string> userId, password;
  std::string line;
  while (std::getline(file, line) && line.size() <= kMaxLineLength) {
    // A file with CRLF line ends leaves the '\r' on the line, where it would become part of the
    // value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The name must start the line, and 4 is the length of "UID=". A repeated line replaces the
    // earlier value, and "UID=" alone gives an empty value that counts as present.
    if (line.starts_with("UID=")) userId = line.substr(4);
    if (line.starts_with("PWD=")) password = line.substr(4);
  }
  if (!userId || !password) return std::nullopt;
  return LoginSettings{*userId, *password};
}

std::string LoginSettingsPathFor(const std::string& program) {
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  const std::filesystem::path beside = folder / kSettingsFileName;
  std::error_code error;
  // With the error argument a failed check does not throw; it counts as not there, and the
  // installed path is returned.
  if (std::filesystem::exists(beside, error)) return beside.string();
  // Debian keeps the settings of what is installed in /usr in /etc.
  const std::filesystem::path prefix = folder.parent_path();
  const std::filesystem::path etc = prefix == "/usr" ? std::filesystem::path("/etc") : prefix / "etc";
  return (etc / "loomwire" / kSettingsFileName).string();
}

std::string LoginSettingsPath() { return LoginSettingsPathFor(AppName(true)); }

lwForm LoginForm(const LoginSettings& login) {
  lwForm form;
  form.SetVar("UID", login.userId);
  form.SetVar("PWD", login.password);
  return form;
}
