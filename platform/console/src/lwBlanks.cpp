/*
 * Strips spaces from both ends of a text; tabs and line feeds count as content.
 */
#include "lwBlanks.h"

bool lwIsBlank(char character) { return character == ' '; }

std::string lwTrimBlanks(std::string_view text) {
  while (!text.empty() && lwIsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && lwIsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}
