// The coloured heading each way of the HTTP demos writes first.
#pragma once

#include <string>

// Writes the heading at the cursor, without starting a new line, in "r+/n" (bright red on
// black), and sets the colour in force before it back.
void DISPHEADING(const std::string& heading);
