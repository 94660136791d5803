// The web server: static files from a root, "/viewsource", and "/prg/NAME" entry points of
// loaded plug-ins (lwPlugin.h), over HTTP/1.1 or HTTPS, on a pool of worker threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lwExport.h"
#include "lwServerOptions.h"

// Typical use (what lwhttpd does):
//   lwWebServer server(options);
//   if (!server.AddPlugin("libwebcheckout.so", "webcheckout.settings") || !server.Start())
//     fail(server.ErrorMessage());
//   ... wait for SIGTERM ...
//   server.Stop();
// Threads: AddPlugin, Start, Stop and the destructor are called by the thread that owns the
// server, one at a time. Requests are served on the server's own worker threads, which run
// handlers and plug-in entry points concurrently; once Start has returned, the const calls
// (Address, Port, GetRelativePath, ...) may be made from any of them.
class LW_API lwWebServer {
 public:
  explicit lwWebServer(lwServerOptions options = {});
  ~lwWebServer();  // Stop()
  lwWebServer(const lwWebServer&) = delete;
  lwWebServer& operator=(const lwWebServer&) = delete;

  // Loads a plug-in before Start: dlopen (RTLD_GLOBAL), its table, and its settings file (empty:
  // none) handed over through the table's configure function. False with the error set when the
  // file cannot be loaded, has no valid table, its settings file has an unknown name or a
  // malformed line ("FILE:LINE: ..."), the plug-in refuses the settings, or an entry point name
  // is already taken.
  bool AddPlugin(const std::string& file, const std::string& settingsFile = {});

  // Runs the load procedure of every plug-in, in the order added, then listens and starts the
  // workers. False with the error set when the root is not a directory, the TLS files cannot be
  // used, the address cannot be listened on, or a load procedure fails (raises an error object
  // or throws); nothing is left running then, and loaded plug-ins are unloaded.
  bool Start();

  // After a successful Start: the address served, e.g. "127.0.0.1", the port (the one taken
  // when port 0 was asked for), and "http://127.0.0.1:8080" (https when TLS is on).
  std::string Host() const;
  uint16_t Port() const;
  // The port of the metrics address (lwServerOptions::metricsListen); 0 when there is none.
  uint16_t MetricsPort() const;
  std::string Address() const;

  // Stops accepting, closes idle connections, lets running requests finish and send their
  // responses within the grace time, then closes the rest, waits for every entry point still
  // running to return and runs every plug-in's unload procedure once (in reverse order).
  // Blocks until done; calling it again does nothing.
  void Stop();

  // While it serves, from the owner's thread: loads the certificate and key files again (after
  // a renewal); new connections get the new ones, open connections keep theirs. False with the
  // error set when the files are not usable: the certificate in use is kept then.
  bool ReloadTls();
  // Opens the access-log file again (after a rotation moved it away; lines go on into the old
  // file until then). True with nothing to do when the log is standard output or a hook. False
  // with the error set when it cannot be opened: logging goes on into the old file.
  bool ReopenAccessLog();

  // `path` (absolute, or relative to the current directory) as a path relative to the root,
  // without a leading slash, e.g. "src/webcheckout.cpp": the form "/viewsource?" takes. Absent
  // when it lies outside the root (symbolic links resolved) or is the root itself.
  std::optional<std::string> GetRelativePath(std::string_view path) const;

  // The last failure of AddPlugin or Start: an lwNetError number, a message naming the file (and
  // line) at fault, and the step ("lwWebServer::AddPlugin").
  int ErrorCode() const;
  std::string ErrorMessage() const;
  std::string ErrorSource() const;

 private:
  struct LW_LOCAL Impl;
  std::unique_ptr<Impl> impl_;
};
