// The command line of lwhttpd.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lwServerOptions.h"

struct lwHttpdPlugin {
  std::string file;
  std::string settingsFile;  // empty: none
};

struct lwHttpdCommandLine {
  lwServerOptions server;
  std::vector<lwHttpdPlugin> plugins;
  std::string readyFile;  // empty: none
  bool help = false;

  // Reads the arguments after the program name. False with `error` set on a bad command line.
  bool Parse(const std::vector<std::string>& arguments, std::string& error);
};

// The text of --help.
std::string lwHttpdUsage();
