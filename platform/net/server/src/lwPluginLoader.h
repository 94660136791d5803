// The plug-ins of one web server: loading their libraries, handing over their settings, running
// their load and unload procedures, and finding their entry points by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lwPlugin.h"

class lwWebServer;

namespace lw::detail {

class PluginLoader {
 public:
  // dlopen()s `file` with RTLD_GLOBAL, checks its table, reads `settingsFile` (may be empty)
  // against the names the table accepts and hands the pairs over. False with `error` set.
  bool Add(const std::string& file, const std::string& settingsFile, std::string& error);

  // The part of Add after the library is open: checks the table, hands the settings over and
  // keeps it. Tests register a table compiled into themselves this way.
  bool Register(const lwPluginTable* table, const std::string& file,
                const std::string& settingsFile, std::string& error);

  // Runs every load procedure in the order added. On a failure (an error object raised, an
  // exception) the ones already loaded are unloaded again and `error` is set.
  bool LoadAll(const lwWebServer* parent, std::string& error);

  // Runs the unload procedure of every loaded plug-in once, in reverse order.
  void UnloadAll(const lwWebServer* parent);

  // The entry point whose name equals `name` ignoring case; nullptr when there is none.
  lwPluginProc Find(std::string_view name) const;

 private:
  struct Plugin {
    std::string file;
    std::string name;
    const lwPluginTable* table = nullptr;
    bool loaded = false;
  };

  // Runs a load or unload procedure with a worker object current, so that the plug-in may
  // read Parent or raise an error object. Empty on success, else the reason.
  static std::string RunProcedure(lwPluginProc procedure, const lwWebServer* parent);

  std::vector<Plugin> plugins_;
};

}  // namespace lw::detail
