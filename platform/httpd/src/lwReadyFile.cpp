// Atomic write of the ready file.
#include "lwReadyFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// Host names and addresses hold no quote or backslash; escaping them keeps the JSON valid anyway.
std::string JsonText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

bool lwWriteReadyFile(const std::string& file, int port, const std::string& host,
                      const std::string& address, int metricsPort, std::string& error) {
  std::string temporary = file + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "{\"port\": " << port << ", \"host\": " << JsonText(host)
        << ", \"address\": " << JsonText(address) << ", \"pid\": " << getpid();
    if (metricsPort > 0) out << ", \"metrics_port\": " << metricsPort;
    out << "}\n";
    out.close();
    if (!out) {
      error = temporary + ": cannot be written";
      return false;
    }
  }
  if (std::rename(temporary.c_str(), file.c_str()) != 0) {
    error = file + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
