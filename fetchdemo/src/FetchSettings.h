// fetchdemo's built-in settings.
#pragma once

#include <chrono>

#include "lwHTTPClient.h"

// Fetched when no address is given. A reserved name (RFC 2606), so that a first run never
// reaches a stranger's server; it belongs to the project in spirit and resolves nowhere.
inline constexpr const char* kDefaultAddress = "http://www.loomwire.example/";

// How long the fetch waits for the next bytes of the response: the library's default. A
// variable, not a constant, so that a test of a stalled peer can wait a second, not thirty.
inline std::chrono::milliseconds gReadTimeout = lwHTTPClient::kDefaultReadTimeout;
