// What the web server answers to one request, as a function from request to response: static
// files, "/viewsource", "/prg/NAME" entry points and the error pages. No socket is involved, so
// the whole of it is tested with plain request objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lwErrorObject.h"
#include "lwOpenFile.h"
#include "lwServerRequest.h"
#include "lwServerResponse.h"
#include "lwSourceView.h"

class lwWebServer;
struct lwWebSocketUpgrade;

namespace lw::detail {

class PluginLoader;
class RootFolder;

// A response, and for a static file the file to send as its body, or for the source viewer
// the page to send a piece at a time (Content is then empty).
struct RouteResult {
  lwServerResponse response;
  std::string filePath;
  uint64_t fileSize = 0;
  std::optional<lwErrorObject> raised;  // the error object a plug-in raised, for the log
  // The file, open, from the router's lookup cache (shared with it); none when empty.
  std::shared_ptr<const OpenFile> file{};
  std::time_t fileModified = 0;  // with file: the modification time it was found with
  std::shared_ptr<SourceView> source{};
  // The WebSocket upgrade an entry point took: the connection answers it instead of response.
  std::shared_ptr<lwWebSocketUpgrade> webSocket{};
};

class RequestRouter {
 public:
  static constexpr uint64_t kViewSourceLimit = 4 * 1024 * 1024;  // larger files are not shown

  RequestRouter(const RootFolder& root, const PluginLoader& plugins, const lwWebServer* parent);

  RouteResult Route(const lwServerRequest& request) const;
  // The same; an entry point takes the request over instead of a copy.
  RouteResult Route(lwServerRequest&& request) const;
  // Whether the request goes to an entry point ("/prg/..."), which may take long: the server
  // counts those against its entry-point places, everything else is served where it was read.
  bool RunsOnWorker(const lwServerRequest& request) const;

  // Where failures inside entry points are reported (a thrown exception); dropped when empty.
  // The server sets its log.
  std::function<void(const std::string&)> reportFailure;

 private:
  RouteResult ServeEntryPoint(lwServerRequest request, std::string_view name) const;
  RouteResult ServeViewSource(const lwServerRequest& request) const;
  RouteResult ServeFile(const lwServerRequest& request, std::string_view decodedPath) const;

  static constexpr std::chrono::milliseconds kFileLookupValidity{1000};
  static constexpr std::size_t kFileLookupEntries = 64;  // per thread, each file kept open
  struct FileLookup {
    enum Kind { Missing, Folder, File } kind = Missing;
    std::string path;
    std::string contentType;
    uint64_t size = 0;
    std::time_t modified = 0;
    std::shared_ptr<const OpenFile> file;
    std::chrono::steady_clock::time_point expires;
  };
  FileLookup LookUpFile(const std::string& relative) const;
  const FileLookup& CachedLookUp(const std::string& relative) const;

  const RootFolder& root_;
  const PluginLoader& plugins_;
  const lwWebServer* parent_;
  uint64_t id_;  // tells the per-thread lookup caches of different routers apart
};

// A small HTML page for an error status, e.g. 404 "Not Found" with a sentence.
lwServerResponse StatusPage(int status, std::string_view sentence);

// The answers both protocols give when the router cannot: 404 for a file gone meanwhile, 503
// with Retry-After when the entry-point queue is full, 500 when routing threw.
RouteResult FileGoneResult();
RouteResult BusyResult();
RouteResult FailedResult();

// The route's result, or FailedResult when it throws (out of memory, most likely): the request
// fails, the server goes on.
template <class Route>
RouteResult RouteGuarded(Route&& route) {
  try {
    return route();
  } catch (const std::exception&) {
    return FailedResult();
  }
}

// A file result's file, open, with its size and modification time: the router's (shared with
// its cache, at most a second old), or opened here when it could not keep it open. False when
// it is no longer a file.
bool OpenResultFile(RouteResult& result, std::shared_ptr<const OpenFile>& file, uint64_t& size,
                    std::time_t& modified);

}  // namespace lw::detail
