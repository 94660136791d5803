// A cell color and its color string: "fg/bg" with n black, b blue, g green, bg cyan, r red,
// rb magenta, gr brown, w white, "+" after a color for its bright form ("gr+" is yellow, "n+"
// grey). Case does not matter; a missing background means black.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct lwCellColor {
  // Color numbers 0..7 in the order n b g bg r rb gr w; 8 added for the bright form.
  std::uint8_t foreground = 7;
  std::uint8_t background = 0;

  static std::optional<lwCellColor> Parse(std::string_view text);
  std::string Text() const;
  bool operator==(const lwCellColor&) const = default;
};
