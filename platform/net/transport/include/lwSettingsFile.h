// The reader of every settings file of the project (a plug-in's settings, postdemo's login).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwExport.h"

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
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  lwSettingsFile() = default;

  // Reads and parses the file. `acceptedNames` lists the names it may hold; an empty list
  // accepts any name. False on failure, with the error set and no pairs kept.
  bool Read(const std::string& path, const std::vector<std::string>& acceptedNames);
  // The same for a text already in memory; `fileName` is used in messages.
  bool Parse(std::string_view text, std::string_view fileName,
             const std::vector<std::string>& acceptedNames);

  // The pairs in file order.
  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }
  // The value of `name`, absent when the file does not set it.
  std::optional<std::string> Get(std::string_view name) const;

  // The last failure: lwNetError::InvalidArgument (16) for every settings error, 0 for none; the
  // message "FILE:LINE: reason" (or "FILE: reason" for an unreadable file); the source
  // "lwSettingsFile::Read"; and the line number (0 when the failure has none).
  int ErrorCode() const { return errorCode_; }
  std::string ErrorMessage() const { return errorMessage_; }
  std::string ErrorSource() const { return errorSource_; }
  int ErrorLine() const { return errorLine_; }

 private:
  bool Fail(std::string_view fileName, int line, const std::string& reason);

  std::vector<std::pair<std::string, std::string>> pairs_;
  int errorCode_ = 0;
  std::string errorMessage_;
  std::string errorSource_;
  int errorLine_ = 0;
};
