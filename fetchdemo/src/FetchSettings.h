// fetchdemo's settings.
#pragma once

#include <chrono>

#include "lwHTTPClient.h"

// The default address is a setting too: defaultAddress in fetchdemo.settings (FetchDemo.cpp).

// How long the fetch waits for the next bytes of the response: the library's default. A
// variable, not a constant, so that a test of a stalled peer can wait a second, not thirty.
inline std::chrono::milliseconds gReadTimeout = lwHTTPClient::kDefaultReadTimeout;
