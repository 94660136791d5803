// The ready file: a JSON object with the served address, written only once it is true.
#pragma once

#include <string>

// Writes {"port": N, "host": "...", "address": "...", "pid": N} (and "metrics_port": N when
// metricsPort is not 0) to FILE.tmp and renames it to FILE, so a reader never sees half a file.
// False with `error` set.
bool lwWriteReadyFile(const std::string& file, int port, const std::string& host,
                      const std::string& address, int metricsPort, std::string& error);
