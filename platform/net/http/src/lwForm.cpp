/*
 * Gathers name and value pairs in the order they were set and joins them into one form body, names
 * and values both percent-encoded. A name set twice is sent twice, and no pairs give an empty
 * body.
 */
#include "lwForm.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>

namespace urls = boost::urls;

namespace {

// The bytes application/x-www-form-urlencoded leaves as they are; space becomes '+'.
constexpr urls::grammar::lut_chars kFormChars =
    urls::grammar::lut_chars(urls::grammar::alnum_chars) + "*-._";

std::string FormEncode(std::string_view text) {
  urls::encoding_opts options;
  options.space_as_plus = true;
  return urls::encode(text, kFormChars, options);
}

}  // namespace

bool lwForm::SetVar(std::string_view name, std::string_view value) {
  vars_.emplace_back(name, value);
  return true;
}

std::string lwForm::Encode() const {
  std::string body;
  for (const auto& [name, value] : vars_) {
    // Empty only before the first pair, since a pair adds at least its '=': ("", "") then ("a", "b
    // c") gives "=&a=b+c".
    if (!body.empty()) body += '&';
    body += FormEncode(name);
    body += '=';
    body += FormEncode(value);
  }
  return body;
}
