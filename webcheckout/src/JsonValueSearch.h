// The value search in the gateway's JSON answers: plain text search, no JSON parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webcheckout {

// The first quoted text after the colon that follows the key. A key without a double quote is
// searched for in quotes ("id" as "\"id\""); a key with one anywhere is searched for as given.
// Absent when the key, the colon after it or either quote is missing. No escape is honoured,
// so a value holding an escaped quote is cut there, and a key whose value is not a quoted text
// yields the next quoted text after its colon, whichever key or value that belongs to.
std::optional<std::string> GETJSONVALUE(std::string_view json, std::string_view key);

}  // namespace webcheckout
