// The one settings-file format of the project: `name = value` lines, '#' comments.
#include "lwSettingsFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lwNetError.h"

namespace {

// The carriage return is cut at the end only, which lets files with CRLF line ends parse like the
// others. The result is a view into the caller's text.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The check for empty is needed because all_of is true for an empty range; it makes a line such as
// "= 5" an error.
bool IsValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

// Names are shown in messages; a bad one may hold anything, so only printable ASCII is kept.
std::string Printable(std::string_view text) {
  std::string out;
  // Bytes of 0x80 and up become '?' whether char is signed or not: a negative char fails the first
  // comparison, a positive one the second.
  for (char c : text.substr(0, 64)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

}  // namespace

bool lwSettingsFile::Read(const std::string& path, const std::vector<std::string>& acceptedNames) {
  pairs_.clear();
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail(path, 0, "cannot be read");
  std::string text;
  // One byte above the limit is asked for: a file of exactly kMaxFileBytes passes, and a longer
  // one shows itself without being read whole.
  text.resize(kMaxFileBytes + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; only
  // badbit means that reading went wrong.
  if (file.bad()) return Fail(path, 0, "cannot be read");
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxFileBytes) return Fail(path, 0, "is larger than 1 MiB");
  return Parse(text, path, acceptedNames);
}

// The one list serves as both the accepted and the required names, so with a non-empty list the
// file must hold exactly these settings.
bool lwSettingsFile::ReadComplete(const std::string& path,
                                  const std::vector<std::string>& requiredNames) {
  if (!Read(path, requiredNames)) return false;
  for (const std::string& name : requiredNames) {
    // A setting with nothing after its '=' counts as present, since Get then returns an empty
    // string and not nullopt.
    if (!Get(name)) return Fail(path, 0, "setting '" + name + "' is missing");
  }
  return true;
}

// A file beside the program wins. Otherwise /usr/bin/tool leads to /etc/loomwire and
// /opt/app/bin/tool to /opt/app/etc/loomwire. That second path is returned without a check that it
// exists, so a missing file comes up as an error in Read.
std::string lwSettingsFile::ProgramSettingsPath(const std::string& programPath,
                                                std::string_view fileName) {
  const std::filesystem::path folder = std::filesystem::path(programPath).parent_path();
  const std::filesystem::path beside = folder / fileName;
  // With an error_code, exists() reports a failure as false and does not throw; the search then
  // goes on to the etc folder.
  std::error_code error;
  if (std::filesystem::exists(beside, error)) return beside.string();
  // Debian keeps the settings of what is installed in /usr in /etc.
  const std::filesystem::path prefix = folder.parent_path();
  const std::filesystem::path etc = prefix == "/usr" ? std::filesystem::path("/etc") : prefix / "etc";
  return (etc / "loomwire" / fileName).string();
}

// Works on an object of its own. The file may hold no setting but this one, and error is written
// only on failure.
std::optional<std::string> lwSettingsFile::ProgramSetting(const std::string& programPath,
                                                          std::string_view fileName,
                                                          const std::string& name, std::string& error) {
  lwSettingsFile settings;
  if (!settings.ReadComplete(ProgramSettingsPath(programPath, fileName), {name})) {
    error = settings.ErrorMessage();
    return std::nullopt;
  }
  return settings.Get(name);
}

bool lwSettingsFile::Parse(std::string_view text, std::string_view fileName,
                           const std::vector<std::string>& acceptedNames) {
  // State of an earlier parse goes first, so an object can be used again and a success leaves
  // error code 0.
  pairs_.clear();
  errorCode_ = 0;
  errorMessage_.clear();
  errorSource_.clear();
  errorLine_ = 0;
  int lineNumber = 0;
  while (!text.empty()) {
    // On a last line without a newline, end is npos: substr then takes the rest, and the text
    // becomes empty, which ends the loop.
    std::size_t end = text.find('\n');
    std::string_view line = TrimBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;

    // The first '=' splits the line, so "a = b=c" gives the value "b=c". A '#' inside a value
    // stays part of it.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Fail(fileName, lineNumber, "malformed line, expected 'name = value'");
    }
    std::string_view name = TrimBlanks(line.substr(0, equals));
    std::string_view value = TrimBlanks(line.substr(equals + 1));
    if (!IsValidName(name)) {
      return Fail(fileName, lineNumber, "malformed line, bad setting name '" + Printable(name) + "'");
    }
    // An empty list accepts every well-formed name.
    if (!acceptedNames.empty() &&
        std::find(acceptedNames.begin(), acceptedNames.end(), name) == acceptedNames.end()) {
      return Fail(fileName, lineNumber, "unknown setting '" + std::string(name) + "'");
    }
    if (Get(name)) {
      return Fail(fileName, lineNumber, "setting '" + std::string(name) + "' is given twice");
    }
    pairs_.emplace_back(name, value);
  }
  return true;
}

std::optional<std::string> lwSettingsFile::Get(std::string_view name) const {
  for (const auto& [settingName, value] : pairs_) {
    if (settingName == name) return value;
  }
  return std::nullopt;
}

bool lwSettingsFile::Fail(std::string_view fileName, int line, const std::string& reason) {
  pairs_.clear();
  errorCode_ = static_cast<int>(lwNetError::InvalidArgument);
  errorMessage_ = std::string(fileName);
  if (line > 0) errorMessage_ += ":" + std::to_string(line);
  errorMessage_ += ": " + reason;
  errorSource_ = "lwSettingsFile::Read";
  errorLine_ = line;
  return false;
}
