// The date of a cookie's Expires attribute, read as RFC 6265 5.1.1 does: loosely, since servers
// write many forms ("Wed, 09 Jun 2021 10:18:14 GMT", "Wednesday, 09-Jun-21 10:18:14 GMT", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lw::detail {

// Seconds since 1970 (UTC), or absent when the text is not a date by those rules.
std::optional<int64_t> lwParseCookieDate(std::string_view text);

}  // namespace lw::detail
