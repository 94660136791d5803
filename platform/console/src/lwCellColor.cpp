/*
 * Converts between color strings and color numbers through one name table whose index is the
 * number, so what Text gives for 0 to 15 parses back unchanged.
 */
#include "lwCellColor.h"

#include <array>
#include <cctype>

namespace {

constexpr std::array<std::string_view, 8> kNames = {"n", "b", "g", "bg", "r", "rb", "gr", "w"};

// Takes off the "+" first, then needs a whole-name match: "gr+" is index 6 plus 8, so 14; a lone
// "+" fails.
std::optional<std::uint8_t> ParseOne(std::string_view part) {
  bool bright = false;
  if (!part.empty() && part.back() == '+') {
    bright = true;
    part.remove_suffix(1);
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (part == kNames[i]) return static_cast<std::uint8_t>(i + (bright ? 8 : 0));
  }
  return std::nullopt;
}

std::string NameOf(std::uint8_t color) {
  std::string name(kNames[color & 7]);
  if (color & 8) name += '+';
  return name;
}

}  // namespace

std::optional<lwCellColor> lwCellColor::Parse(std::string_view text) {
  std::string lower;
  for (char c : text) {
    if (c != ' ') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string_view all(lower);
  const std::size_t slash = all.find('/');
  const std::optional<std::uint8_t> foreground = ParseOne(all.substr(0, slash));
  if (!foreground) return std::nullopt;
  lwCellColor color{*foreground, 0};
  // A slash with nothing after it, as in "r/", keeps the black background; an unknown background
  // rejects the whole string.
  if (slash != std::string_view::npos && slash + 1 < all.size()) {
    const std::optional<std::uint8_t> background = ParseOne(all.substr(slash + 1));
    if (!background) return std::nullopt;
    color.background = *background;
  }
  return color;
}

std::string lwCellColor::Text() const { return NameOf(foreground) + "/" + NameOf(background); }
