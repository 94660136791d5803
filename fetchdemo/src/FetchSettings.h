// fetchdemo's settings.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "lwHTTPClient.h"

// The default address setting (defaultAddress of fetchdemo.settings, found by
// lwSettingsFile::ProgramSettingsPath): absent when the file cannot be read or lacks it, with
// `error` saying why.
std::optional<std::string> DefaultAddress(std::string& error);

// How long the fetch waits for the next bytes of the response: the library's default. A
// variable, not a constant, so that a test of a stalled peer can wait a second, not thirty.
inline std::chrono::milliseconds gReadTimeout = lwHTTPClient::kDefaultReadTimeout;
