// Name/value pairs sent as an application/x-www-form-urlencoded body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lwExport.h"

// Threads: a value, like a standard container: const calls may run on several threads at once;
// SetVar needs the form to itself.
class LW_API lwForm {
 public:
  static constexpr const char* ContentType = "application/x-www-form-urlencoded";

  lwForm() = default;

  // Appends a pair; order is kept and names may repeat. Always true.
  bool SetVar(std::string_view name, std::string_view value);

  // "name=value&name2=value2": space as '+', every byte but A-Z a-z 0-9 * - . _ as %XX.
  std::string Encode() const;

  const std::vector<std::pair<std::string, std::string>>& Vars() const { return vars_; }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};
