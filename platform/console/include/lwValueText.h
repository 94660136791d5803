// How LineOut shows a value, also usable to build texts ("Error:" + lwValueText(code)).
//
//   text (std::string, std::string_view, const char*)  unchanged
//   whole numbers                                      right-aligned in ten characters
//   float, double                                      right-aligned in ten, two decimals
//   bool                                               ".T." or ".F."
//   std::nullopt, empty std::optional                  "NIL"
//   present std::optional<T>                           as its T
//   char                                               the character itself
//   a null const char*                                 "NIL"
// Numbers wider than ten characters are shown in full.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// liblwconsole.so is built with hidden visibility; what this header declares is its API.
#pragma GCC visibility push(default)

namespace lwValueTextDetail {
std::string Whole(long long value);
std::string Whole(unsigned long long value);
std::string Fraction(long double value);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace lwValueTextDetail

template <class T>
std::string lwValueText(const T& value) {
  using Plain = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_same_v<Plain, bool>) {
    return value ? ".T." : ".F.";
  } else if constexpr (std::is_same_v<Plain, char>) {
    return std::string(1, value);
  } else if constexpr (std::is_same_v<Plain, std::nullopt_t>) {
    return "NIL";
  } else if constexpr (lwValueTextDetail::IsOptional<Plain>::value) {
    if (!value.has_value()) return "NIL";
    return lwValueText(*value);
  } else if constexpr (std::is_integral_v<Plain> && std::is_signed_v<Plain>) {
    return lwValueTextDetail::Whole(static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<Plain>) {
    return lwValueTextDetail::Whole(static_cast<unsigned long long>(value));
  } else if constexpr (std::is_enum_v<Plain>) {
    return lwValueText(static_cast<std::underlying_type_t<Plain>>(value));
  } else if constexpr (std::is_floating_point_v<Plain>) {
    return lwValueTextDetail::Fraction(static_cast<long double>(value));
  } else if constexpr (std::is_same_v<Plain, const char*> || std::is_same_v<Plain, char*>) {
    return value == nullptr ? "NIL" : std::string(value);
  } else if constexpr (std::is_convertible_v<const Plain&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    static_assert(std::is_convertible_v<const Plain&, std::string_view>,
                  "lwValueText: text, numbers, bool and std::optional of those only");
    return {};
  }
}

#pragma GCC visibility pop
