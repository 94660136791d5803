// Writing the console's text to a file descriptor: whole, and cleaned when a terminal reads it.
#pragma once

#include <string_view>

// Writes all of text to a file descriptor (retrying after signals and short writes).
void lwWriteAll(int fd, std::string_view text);
// Writes text as the console shows it: to a terminal cleaned of control characters as line
// output is (an escape sequence in a page must not retitle or recolor the terminal), to a
// file or pipe unchanged.
void lwWriteShown(int fd, std::string_view text);
