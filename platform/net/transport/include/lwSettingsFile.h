// The reader of every settings file of the project (a plug-in's settings, the demo programs'
// default addresses and postdemo's login).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwExport.h"

// A settings file read into its name and value pairs, in file order.
//
// The format, one setting a line:
//   # a comment line (the first non-blank character is '#')
//   name = value
//   other=value with blanks inside
// Blanks (spaces, tabs) around the name, the '=' and the value are dropped; the value is the
// rest of the line, so it may hold '=' and '#'. Blank lines are skipped; CRLF line ends work.
// A name is letters, digits, '_', '-' and '.'. A line without '=' or with an empty or bad name,
// a name that is not accepted, and a name given twice are errors naming the file and the line:
// "site.settings:3: unknown setting 'colour'".
// Threads: a value: Read needs the object to itself; after it, the const calls may run on
// several threads at once.
class LW_API lwSettingsFile {
 public:
  // The largest settings file read (1 MiB); a longer one is an error.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  lwSettingsFile() = default;

  // Reads and parses the file. `acceptedNames` lists the names it may hold; an empty list
  // accepts any name. False on failure, with the error set and no pairs kept.
  bool Read(const std::string& path, const std::vector<std::string>& acceptedNames);
  // Read, and also a failure when one of `requiredNames` (the only names accepted) is not set:
  // "FILE: setting 'name' is missing".
  bool ReadComplete(const std::string& path, const std::vector<std::string>& requiredNames);
  // The same for a text already in memory; `fileName` is used in messages.
  bool Parse(std::string_view text, std::string_view fileName,
             const std::vector<std::string>& acceptedNames);

  // Where the program at `programPath` (AppName(true) of the running one) finds its settings
  // file `fileName`: beside the program when it is there (a build tree); otherwise the
  // installed one, /etc/loomwire/ for a program in /usr/bin, PREFIX/etc/loomwire/ for one in
  // PREFIX/bin.
  static std::string ProgramSettingsPath(const std::string& programPath, std::string_view fileName);
  // The value of `name`, the one setting of that file: absent when the file cannot be read, is
  // malformed or lacks it, with `error` set to the message ("FILE:LINE: reason").
  static std::optional<std::string> ProgramSetting(const std::string& programPath, std::string_view fileName,
                                                   const std::string& name, std::string& error);

  // The pairs in file order.
  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }
  // The value of `name`, absent when the file does not set it.
  std::optional<std::string> Get(std::string_view name) const;

  // The last failure: lwNetError::InvalidArgument (16) for every settings error, 0 for none; the
  // message "FILE:LINE: reason" (or "FILE: reason" for an unreadable file); the source
  // "lwSettingsFile::Read"; and the line number (0 when the failure has none).
  int ErrorCode() const { return errorCode_; }
  // "FILE:LINE: reason", or "FILE: reason"; empty after success.
  std::string ErrorMessage() const { return errorMessage_; }
  // "lwSettingsFile::Read" after a failure.
  std::string ErrorSource() const { return errorSource_; }
  // The line at fault, counted from 1; 0 when the failure concerns no line.
  int ErrorLine() const { return errorLine_; }

 private:
  bool Fail(std::string_view fileName, int line, const std::string& reason);

  std::vector<std::pair<std::string, std::string>> pairs_;
  int errorCode_ = 0;
  std::string errorMessage_;
  std::string errorSource_;
  int errorLine_ = 0;
};
