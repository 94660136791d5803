// Loads plug-ins (lwPlugin.h). The libraries are never dlclose()d: an entry point may still be on
// a stack, or a plug-in may have left thread-local objects, when the server stops, and the code
// must stay mapped for them; the process ends soon after anyway.
#include "lwPluginLoader.h"

#include <dlfcn.h>

#include <filesystem>

#include "lwHTMLText.h"
#include "lwRequestEnded.h"
#include "lwSettingsFile.h"
#include "lwWorkerThread.h"

namespace lw::detail {
namespace {

// Takes each plug-in from a file name to callable entry points. Add opens the library and passes
// its table to Register, which checks everything before it keeps the table, so a refused plug-in
// leaves the list unchanged. LoadAll and UnloadAll then run the plug-ins' own procedures through
// RunProcedure, which turns raised errors and exceptions into text. Find searches the kept tables,
// both for callers and for Register's check for duplicates.
constexpr std::size_t kConfigureErrorSize = 512;

// dlopen() searches the library path for a bare name; a file given on the command line is meant
// relative to the current directory.
std::string LoadablePath(const std::string& file) {
  // The error_code overload does not throw: a failed check counts as "no such file", and the bare
  // name goes to dlopen()'s own search. An existing "a.so" becomes "./a.so".
  std::error_code ec;
  if (file.find('/') == std::string::npos && std::filesystem::exists(file, ec)) {
    return "./" + file;
  }
  return file;
}

std::vector<std::string> SettingNames(const lwPluginTable& table) {
  std::vector<std::string> names;
  // The array ends with a null pointer; a table without an array gives an empty list.
  for (const char* const* name = table.settingNames; name && *name; ++name) names.emplace_back(*name);
  return names;
}

std::string ErrorObjectText(const lwErrorObject& error) {
  return error.subSystem + " " + std::to_string(error.subCode) + " in " + error.operation + ": " +
         error.description;
}

}  // namespace

bool PluginLoader::Add(const std::string& file, const std::string& settingsFile,
                       std::string& error) {
  std::string prefix = "plug-in " + file + ": ";
  // RTLD_NOW makes an unresolved function fail here, with a message, and not at its first call
  // during a request.
  void* handle = dlopen(LoadablePath(file).c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    // dlerror() may return null, which must not be appended to a string.
    const char* reason = dlerror();
    error = prefix + "cannot be loaded: " + (reason ? reason : "unknown reason");
    return false;
  }
  auto entry = reinterpret_cast<lwPluginEntryFunction>(dlsym(handle, LW_PLUGIN_ENTRY_SYMBOL));
  if (!entry) {
    error = prefix + "exports no " LW_PLUGIN_ENTRY_SYMBOL " function";
    return false;
  }
  return Register(entry(), file, settingsFile, error);
}

bool PluginLoader::Register(const lwPluginTable* table, const std::string& file,
                            const std::string& settingsFile, std::string& error) {
  std::string prefix = "plug-in " + file + ": ";
  if (!table) {
    error = prefix + LW_PLUGIN_ENTRY_SYMBOL " returned no table";
    return false;
  }
  // The version is compared before other fields are read, since a table of another version may be
  // laid out differently.
  if (table->version != LW_PLUGIN_TABLE_VERSION) {
    error = prefix + "its table has version " + std::to_string(table->version) + ", this server needs " +
            std::to_string(LW_PLUGIN_TABLE_VERSION);
    return false;
  }
  std::string name = table->name ? table->name : file;

  // The list ends at the first entry without a name. Find sees only plug-ins already kept, so this
  // one's names are compared with those of earlier plug-ins, ignoring case.
  for (const lwPluginEntryPoint* point = table->entryPoints; point && point->name; ++point) {
    if (!point->proc) {
      error = prefix + "entry point " + point->name + " has no procedure";
      return false;
    }
    if (Find(point->name)) {
      error = prefix + "entry point " + point->name + " is already served by another plug-in";
      return false;
    }
  }

  lwSettingsFile settings;
  std::vector<std::string> accepted = SettingNames(*table);
  if (!settingsFile.empty()) {
    // An empty list would accept every name; a plug-in that takes no settings accepts none.
    if (accepted.empty()) accepted.emplace_back();
    if (!settings.Read(settingsFile, accepted)) {
      error = prefix + settings.ErrorMessage();
      return false;
    }
  }
  // Runs even without a settings file. The array of pairs is local, so a plug-in must not hold on
  // to it after configure returns.
  if (table->configure) {
    std::vector<lwPluginSetting> pairs;
    for (const auto& [settingName, value] : settings.Pairs()) {
      pairs.push_back({settingName.c_str(), value.c_str()});
    }
    char reason[kConfigureErrorSize] = {};
    if (table->configure(pairs.data(), pairs.size(), reason, sizeof reason) != 0) {
      // The plug-in may have filled the whole buffer without a terminator.
      reason[sizeof reason - 1] = '\0';
      error = prefix + "refused its settings" + (settingsFile.empty() ? "" : " (" + settingsFile + ")") +
              ": " + (reason[0] ? reason : "no reason given");
      return false;
    }
  }
  // Only the pointer to the table is kept, so the table must outlive this loader.
  plugins_.push_back({file, name, table, false});
  return true;
}

bool PluginLoader::LoadAll(const lwWebServer* parent, std::string& error) {
  for (Plugin& plugin : plugins_) {
    if (plugin.loaded) continue;
    if (plugin.table->load) {
      std::string reason = RunProcedure(plugin.table->load, parent);
      if (!reason.empty()) {
        error = "plug-in " + plugin.file + ": load procedure failed: " + reason;
        // The failing plug-in is not marked loaded yet, so its own unload procedure is not run.
        UnloadAll(parent);
        return false;
      }
    }
    plugin.loaded = true;
  }
  return true;
}

void PluginLoader::UnloadAll(const lwWebServer* parent) {
  for (auto plugin = plugins_.rbegin(); plugin != plugins_.rend(); ++plugin) {
    if (!plugin->loaded) continue;
    // Cleared before the call, so a second UnloadAll skips this plug-in. The reason of a failed
    // unload is dropped, and the remaining plug-ins still get their turn.
    plugin->loaded = false;
    if (plugin->table->unload) RunProcedure(plugin->table->unload, parent);
  }
}

lwPluginProc PluginLoader::Find(std::string_view name) const {
  for (const Plugin& plugin : plugins_) {
    for (const lwPluginEntryPoint* point = plugin.table->entryPoints; point && point->name; ++point) {
      if (EqualsIgnoringCase(point->name, name)) return point->proc;
    }
  }
  return nullptr;
}

std::string PluginLoader::RunProcedure(lwPluginProc procedure, const lwWebServer* parent) {
  lwWorkerThread worker({}, parent);
  std::string reason;
  worker.ErrorHandler = [&reason](const lwErrorObject& raised) {
    // The text is stored before the throw, which unwinds out of the plug-in's procedure; the
    // handler below then finds it set.
    reason = ErrorObjectText(raised);
    throw lwRequestEnded();
  };
  lwWorkerThread::Scope scope(worker);
  try {
    procedure();
  } catch (const lwRequestEnded&) {
    // An empty reason means success to the callers, so an end without an error object needs a text
    // too.
    if (reason.empty()) reason = "the request was ended";
  } catch (const std::exception& failure) {
    reason = std::string("exception: ") + failure.what();
  } catch (...) {
    reason = "unknown exception";
  }
  return reason;
}

}  // namespace lw::detail
