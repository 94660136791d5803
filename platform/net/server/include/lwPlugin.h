// The C table through which the web server (lwhttpd) loads a plug-in.
//
// A plug-in is a shared library that exports one C function, lwPluginEntry, returning a table
// that lives as long as the library is loaded. Only C types cross it, so a plug-in built by any
// compiler can be hosted. The host:
//   1. dlopen()s the library (RTLD_NOW | RTLD_GLOBAL), calls lwPluginEntry and checks `version`;
//   2. reads the plug-in's settings file (lwSettingsFile: `name = value` lines), refusing any name
//      not in `settingNames`, and hands every pair to `configure`;
//   3. runs `load` once, before the first request;
//   4. for a request to "/prg/NAME" calls the entry point whose name equals NAME ignoring case,
//      on a worker thread, with lwCurrentWorker() set (lwWorkerThread.h);
//   5. runs `unload` once at shutdown, after the last request has finished.
// A plug-in that fails any of steps 1 to 3 stops the server's start with a message.
//
// Example:
//
//   static void Hello() { lwCurrentWorker()->HTTPResponse.Content = "<p>hello</p>"; }
//   static const lwPluginEntryPoint kEntries[] = {{"HELLO", Hello}, {nullptr, nullptr}};
//   static const lwPluginTable kTable = {LW_PLUGIN_TABLE_VERSION, "hello", nullptr, nullptr,
//                                        kEntries, nullptr, nullptr};
//   extern "C" LW_API const lwPluginTable* lwPluginEntry(void) { return &kTable; }
#pragma once

#include <stddef.h>

#include "lwExport.h"

#ifdef __cplusplus
extern "C" {
#endif

// The table layout this header describes; the host refuses a table with another number.
#define LW_PLUGIN_TABLE_VERSION 1
// The name of the one function the host looks up with dlsym.
#define LW_PLUGIN_ENTRY_SYMBOL "lwPluginEntry"

// A procedure without parameters or result: load, unload and every entry point.
typedef void (*lwPluginProc)(void);

// One public entry point. Arrays of them end with {NULL, NULL}.
typedef struct lwPluginEntryPoint {
  const char* name;  // matched against "/prg/NAME" ignoring ASCII case
  lwPluginProc proc;  // called for each such request
} lwPluginEntryPoint;

// One `name = value` pair of the plug-in's settings file, both NUL-terminated UTF-8.
typedef struct lwPluginSetting {
  const char* name;   // the name before '='
  const char* value;  // the rest of the line after '=', without surrounding blanks
} lwPluginSetting;

// Receives the settings before `load` runs: `count` pairs in file order (the pointers are valid
// only during the call, so the plug-in copies what it keeps). Returns 0 when they are usable;
// otherwise writes a NUL-terminated reason of at most `errorSize` bytes into `error` and returns
// non-zero, which stops the server's start. Called once, also with count 0 when the plug-in was
// given no settings file.
typedef int (*lwPluginConfigure)(const lwPluginSetting* settings, size_t count, char* error,
                                 size_t errorSize);

// What lwPluginEntry returns: the plug-in's name, its procedures, its entry points and settings.
typedef struct lwPluginTable {
  int version;                            // LW_PLUGIN_TABLE_VERSION
  const char* name;                       // for messages and the log ("webcheckout")
  lwPluginProc load;                      // may be NULL; runs once before the first request
  lwPluginProc unload;                    // may be NULL; runs once at shutdown
  const lwPluginEntryPoint* entryPoints;  // ends with {NULL, NULL}; NULL means none
  const char* const* settingNames;        // names the settings file may hold; ends with NULL
  lwPluginConfigure configure;            // may be NULL when settingNames is empty
} lwPluginTable;

// The signature of lwPluginEntry, which every plug-in defines and exports:
//   extern "C" LW_API const lwPluginTable* lwPluginEntry(void);
typedef const lwPluginTable* (*lwPluginEntryFunction)(void);

#ifdef __cplusplus
}
#endif
