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
  std::string configFile;  // empty: none
  bool help = false;

  // Reads the arguments after the program name, and the --config file among them first, so
  // that flags win over it. False with `error` set on a bad command line or file.
  bool Parse(const std::vector<std::string>& arguments, std::string& error);

 private:
  bool Apply(const std::string& name, const std::string& value, bool fromFile, std::string& error);
  bool ReadConfig(const std::string& file, std::string& error);

  bool pluginsFromFlags_ = false;
  bool trustedFromFlags_ = false;
};

// The text of --help.
std::string lwHttpdUsage();
