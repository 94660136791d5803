// What the console programs call a blank: the space character, the one line output puts
// between two values. Tabs and line breaks are not blanks.
#pragma once

#include <string>
#include <string_view>

// liblwconsole.so is built with hidden visibility; what this header declares is its API.
#pragma GCC visibility push(default)

// Whether the character is a blank (the space character only).
bool lwIsBlank(char character);
// The text without its leading and trailing blanks.
std::string lwTrimBlanks(std::string_view text);

#pragma GCC visibility pop
