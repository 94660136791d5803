// The value search in the gateway's JSON answers (see JsonValueSearch.h).
#include "JsonValueSearch.h"

namespace webcheckout {

// Finds a value by four forward searches, for key, colon, opening quote and closing quote, each
// starting behind the previous hit, and returns a copy of what lies between the quotes.
std::optional<std::string> GETJSONVALUE(std::string_view json, std::string_view key) {
  std::string searched(key);
  if (searched.find('"') == std::string::npos) searched = "\"" + searched + "\"";

  const auto keyAt = json.find(searched);
  if (keyAt == std::string_view::npos) return std::nullopt;
  const auto colon = json.find(':', keyAt + searched.size());
  if (colon == std::string_view::npos) return std::nullopt;
  const auto open = json.find('"', colon + 1);
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = json.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // In {"id":"a1"} the quotes are at 6 and 9, so two characters are taken from 7.
  return std::string(json.substr(open + 1, close - open - 1));
}

}  // namespace webcheckout
