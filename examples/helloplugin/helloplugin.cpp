// helloplugin: an lwhttpd plug-in with one entry point, HELLO.
//
//   lwhttpd --root . --listen 127.0.0.1:8080 --plugin ./libhelloplugin.so
//   curl 'http://127.0.0.1:8080/prg/hello?name=ann'      -> hello ann
//
// The host calls lwPluginEntry once, then HELLO for every request to /prg/hello (any case), on
// one of its worker threads, with that request's worker object current.
#include <lwPlugin.h>
#include <lwWorkerThread.h>

#include <string>

namespace {

// Greets the request's "name" variable (query or posted form), as plain text: the name is
// echoed, so it must not be read as HTML.
void Hello() {
  lwWorkerThread* worker = lwCurrentWorker();
  const std::string name = worker->GetVar("name").value_or("guest");
  worker->HTTPResponse.ContentType = "text/plain; charset=utf-8";
  worker->HTTPResponse.Content = "hello " + name + "\n";
}

const lwPluginEntryPoint kEntryPoints[] = {{"HELLO", Hello}, {nullptr, nullptr}};

// No load or unload procedure and no settings.
const lwPluginTable kTable = {LW_PLUGIN_TABLE_VERSION, "helloplugin", nullptr, nullptr,
                              kEntryPoints, nullptr, nullptr};

}  // namespace

extern "C" LW_API const lwPluginTable* lwPluginEntry(void) { return &kTable; }
