// One lwhttp transfer: the options made into a request for lwHTTPClient::Send, its body
// written out, a progress bar while it goes, and curl's exit status at the end.
#pragma once

#include <cstdio>

#include "lwHttpOptions.h"

// Runs the transfer; the body goes to `out` (unless -o), messages and the progress bar to
// `err`. Returns the exit status: 0, or curl's number for the failure.
int lwHttpRun(const lwHttpOptions& options, std::FILE* out, std::FILE* err);

// curl's exit status for an lwNetError number (and 0 for 0).
int lwHttpExitStatus(int netError);
