// fetchdemo: fetches one web page with the high-level HTTP client and shows the response.
#pragma once

#include <string>

// The address as fetchdemo hands it to the client: trimmed, and with "http://" put in front
// unless it already starts with http:// or https:// (either with slashes or backslashes).
std::string NormaliseAddress(std::string address);

// Fetches the address with lwHTTPClient and shows the response, or the error in a message box.
// Returns true when a response was shown.
bool METHOD1(const std::string& address);
