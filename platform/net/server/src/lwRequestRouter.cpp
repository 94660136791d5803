// Routing of one request to a file, the source viewer or a plug-in's entry point.
#include "lwRequestRouter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "lwHTMLText.h"
#include "lwPluginLoader.h"
#include "lwRequestEnded.h"
#include "lwRootFolder.h"
#include "lwWorkerThread.h"

namespace fs = std::filesystem;

namespace lw::detail {
namespace {

// Both constants are matched against the path before PercentDecode runs here, so an address that
// spells these letters with percent escapes is not recognised by this comparison.
constexpr std::string_view kEntryPrefix = "/prg/";
constexpr std::string_view kViewSourcePath = "/viewsource";

// The text goes into the page heading. A status newly passed to StatusPage needs a case here, or
// its heading reads "Error".
const char* ReasonOf(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

bool IsGetOrHead(const lwServerRequest& request) {
  return request.Method == "GET" || request.Method == "HEAD";
}

// 301 to the same path with "/" added, the query kept.
RouteResult Redirect(const lwServerRequest& request) {
  // "/docs?x=1" becomes "/docs/?x=1". The test looks for the "?" itself, not for a non-empty
  // query.
  std::string target = request.Path() + "/";
  if (request.Target.find('?') != std::string::npos) target += "?" + request.Query();
  RouteResult result{StatusPage(301, "The folder's address ends in a slash."), {}, 0, {}};
  result.response.SetHeader("Location", target);
  return result;
}

RouteResult NotFound() { return FileGoneResult(); }

// The allowed list is written by hand, so it must change together with the method check in front
// of each call.
RouteResult MethodNotAllowed(std::string_view allowed) {
  RouteResult result{StatusPage(405, "This address does not accept that method."), {}, 0, {}};
  result.response.SetHeader("Allow", allowed);
  return result;
}

// Only the last suffix counts: "a.tar.gz" is application/gzip. A name without a suffix, or one
// that is nothing but a dot and a word such as ".html", has no extension for std::filesystem and
// falls through to application/octet-stream.
std::string ContentTypeFor(const fs::path& file) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".svg", "image/svg+xml"},             {".ico", "image/x-icon"},
      {".cpp", "text/plain; charset=utf-8"}, {".h", "text/plain; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".xml", "application/xml"},
      {".csv", "text/csv; charset=utf-8"},   {".md", "text/markdown; charset=utf-8"},
      {".map", "application/json"},          {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},           {".zip", "application/zip"},
      {".gz", "application/gzip"},           {".tar", "application/x-tar"},
      {".webp", "image/webp"},               {".avif", "image/avif"},
      {".bmp", "image/bmp"},                 {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".ttf", "font/ttf"},
      {".otf", "font/otf"},                  {".mp4", "video/mp4"},
      {".webm", "video/webm"},               {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},                 {".wav", "audio/wav"},
  };
  std::string extension = file.extension().string();
  for (const auto& [suffix, type] : kTypes) {
    if (EqualsIgnoringCase(extension, suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

// The sentence is escaped, so callers pass plain text and not markup. The heading needs no
// escaping, being a number and a fixed phrase.
lwServerResponse StatusPage(int status, std::string_view sentence) {
  lwServerResponse response;
  response.StatusCode = status;
  std::string heading = std::to_string(status) + " " + ReasonOf(status);
  response.Content = "<!doctype html><html><head><title>" + heading +
                     "</title><link rel=stylesheet type=text/css href=/style.css></head>"
                     "<body><h1>" + heading + "</h1><p>" + HtmlEscape(sentence) +
                     "</p></body></html>";
  return response;
}

RouteResult FileGoneResult() {
  return {StatusPage(404, "The requested address was not found on this server."), {}, 0, {}};
}

RouteResult BusyResult() {
  RouteResult busy{StatusPage(503, "The server is busy. Please try again in a moment."), {}, 0, {}};
  busy.response.SetHeader("Retry-After", "1");
  return busy;
}

RouteResult FailedResult() { return {StatusPage(500, "The request could not be completed."), {}, 0, {}}; }

// Hands over the file the lookup already opened, or opens filePath when the result carries none.
// In the second case size and modified are replaced by those of the file just opened. When this
// returns false, file is null. The result gives up its own reference; a cached lookup keeps
// another.
bool OpenResultFile(RouteResult& result, std::shared_ptr<const OpenFile>& file, uint64_t& size,
                    std::time_t& modified) {
  file = std::move(result.file);
  size = result.fileSize;
  modified = result.fileModified;
  if (file) return true;
  const int fd = OpenRegularFile(result.filePath.c_str(), size, modified);
  if (fd < 0) return false;
  file = std::make_shared<const OpenFile>(fd);
  return true;
}

namespace {
// Starts at 1 because 0 marks a thread's cache that no router has used yet. Numbers are compared
// rather than addresses, since a new router may be built where a destroyed one lay and would then
// be served its entries.
std::atomic<uint64_t> nextRouterId{1};
}  // namespace

RequestRouter::RequestRouter(const RootFolder& root, const PluginLoader& plugins,
                             const lwWebServer* parent)
    : root_(root), plugins_(plugins), parent_(parent), id_(nextRouterId++) {}

// Lets an entry point take over the request, body included, without a copy. The name passed on is
// a view into the local path string, not into the request, so it survives the move.
RouteResult RequestRouter::Route(lwServerRequest&& request) const {
  std::string path = request.Path();
  if (path.compare(0, kEntryPrefix.size(), kEntryPrefix) == 0) {
    return ServeEntryPoint(std::move(request), std::string_view(path).substr(kEntryPrefix.size()));
  }
  return Route(static_cast<const lwServerRequest&>(request));
}

RouteResult RequestRouter::Route(const lwServerRequest& request) const {
  std::string path = request.Path();
  if (path.compare(0, kEntryPrefix.size(), kEntryPrefix) == 0) {
    return ServeEntryPoint(request, std::string_view(path).substr(kEntryPrefix.size()));
  }
  if (path == kViewSourcePath) return ServeViewSource(request);
  // The decoded string is a temporary that lives until ServeFile returns, which is as long as the
  // view of it is needed.
  return ServeFile(request, PercentDecode(path, false));
}

// Looks at the first bytes of the target alone, so it is true for an unknown name below the prefix
// as well, and false for "/prg" without the closing slash.
bool RequestRouter::RunsOnWorker(const lwServerRequest& request) const {
  return std::string_view(request.Target).substr(0, kEntryPrefix.size()) == kEntryPrefix;
}

RouteResult RequestRouter::ServeEntryPoint(lwServerRequest request,
                                           std::string_view name) const {
  // The name is looked up before the method is checked: an unknown name gives 404 whatever the
  // method.
  lwPluginProc entry = plugins_.Find(PercentDecode(name, false));
  if (!entry) return NotFound();
  if (!IsGetOrHead(request) && request.Method != "POST") return MethodNotAllowed("GET, HEAD, POST");

  // The entry point takes no arguments and returns nothing used here; the request goes in through
  // the worker and the answer is read back from it. The scope is declared second, so it ends
  // before the worker is destroyed.
  lwWorkerThread worker(std::move(request), parent_);
  lwWorkerThread::Scope scope(worker);
  std::string failure;
  // A request ended by lwRequestEnded keeps the response the worker holds, so its handler has to
  // stand before the general ones, which record a failure.
  try {
    entry();
  } catch (const lwRequestEnded&) {
    // The error handler has put its answer in the response already.
  } catch (const std::exception& thrown) {
    failure = thrown.what();
  } catch (...) {
    failure = "unknown exception";
  }
  RouteResult result{std::move(worker.HTTPResponse), {}, 0, worker.RaisedError()};
  // An upgrade is taken only if no failure was recorded and no error raised; otherwise the
  // ordinary response is the answer.
  if (failure.empty() && !result.raised) result.webSocket = worker.TakeWebSocketUpgrade();
  if (!failure.empty()) {
    // The exception's text goes to the report alone. The client gets a fixed sentence, which
    // replaces whatever the entry point had written so far.
    std::string report = "entry point " + std::string(name) + " failed: " + failure;
    if (reportFailure) reportFailure(report);
    result.response = StatusPage(500, "The request could not be completed.");
  }
  return result;
}

RouteResult RequestRouter::ServeViewSource(const lwServerRequest& request) const {
  if (!IsGetOrHead(request)) return MethodNotAllowed("GET, HEAD");
  // The whole query is the file's path below the root, as in "/viewsource?demo/a.cpp".
  std::string relative = PercentDecode(request.Query(), false);
  std::optional<fs::path> file = root_.Resolve(relative);
  if (!file) return NotFound();
  uint64_t size = 0;
  std::time_t modified = 0;
  const int fd = OpenRegularFile(file->c_str(), size, modified);
  if (fd < 0) return NotFound();
  // Wrapped before the size check, so that the early return for a large file does not leave a bare
  // descriptor behind.
  auto open = std::make_shared<const OpenFile>(fd);
  if (size > kViewSourceLimit) return {StatusPage(403, "The file is too large to be shown."), {}, 0, {}};
  RouteResult result;
  result.source = std::make_shared<SourceView>(std::move(open), size, relative);
  return result;
}

// Every early return but the folder's leaves the kind at Missing. With an index page present,
// "docs" gives Folder, "docs/" gives the File docs/index.html, and the empty path gives the root's
// index.html.
RequestRouter::FileLookup RequestRouter::LookUpFile(const std::string& relative) const {
  FileLookup found;
  std::optional<fs::path> file = relative.empty() ? root_.Resolve("index.html") : root_.Resolve(relative);
  std::error_code ec;
  // The error_code form does not throw on a failing query; the path then counts as no folder, and
  // opening it decides.
  if (file && fs::is_directory(*file, ec)) {
    // A folder's address ends in "/", so that the relative links of its index page resolve
    // inside it: without one, the client is sent there.
    if (!relative.empty() && relative.back() != '/') {
      found.kind = FileLookup::Folder;
      return found;
    }
    file = root_.Resolve(relative + "/index.html");
  }
  if (!file) return found;
  int fd = OpenRegularFile(file->c_str(), found.size, found.modified);
  if (fd < 0) return found;
  found.file = std::make_shared<const OpenFile>(fd);
  found.kind = FileLookup::File;
  found.path = file->string();
  // Typed by the resolved file and not by the address, so "docs/" gets the type of its index page.
  found.contentType = ContentTypeFor(*file);
  return found;
}

// Each thread keeps the lookups of the last moment (links and ".." resolved, the kind and size
// checked: several system calls each), like a web server's open-file cache; a file or folder
// that changes shows after at most kFileLookupValidity (what is missing is not kept). A
// thread's cache belongs to one router at a time.
const RequestRouter::FileLookup& RequestRouter::CachedLookUp(const std::string& relative) const {
  struct Cache {
    uint64_t router = 0;
    std::unordered_map<std::string, FileLookup> entries;
  };
  // One per thread, so no lock is needed. The reference returned holds only until this thread's
  // next call, which may clear, erase or overwrite what it refers to.
  thread_local Cache cache;
  auto now = std::chrono::steady_clock::now();
  // A full cache is emptied at once rather than entry by entry, which bounds the entries, and the
  // open files they hold, to kFileLookupEntries per thread.
  if (cache.router != id_ || cache.entries.size() >= kFileLookupEntries) {
    cache.entries.clear();
    cache.router = id_;
  }
  auto found = cache.entries.find(relative);
  if (found != cache.entries.end() && found->second.expires > now) return found->second;
  FileLookup fresh = LookUpFile(relative);
  // Counted from before the lookup, so a slow one shortens the entry's life instead of stretching
  // it.
  fresh.expires = now + kFileLookupValidity;
  // What is missing is looked up anew each time: a file may appear at any moment.
  if (fresh.kind == FileLookup::Missing) {
    // The expired entry would otherwise keep its file open although the address now leads nowhere.
    if (found != cache.entries.end()) cache.entries.erase(found);
    thread_local FileLookup missing;
    missing = std::move(fresh);
    return missing;
  }
  auto& entry = cache.entries[relative];
  entry = std::move(fresh);  // a replaced lookup lets its file go
  return entry;
}

RouteResult RequestRouter::ServeFile(const lwServerRequest& request,
                                     std::string_view decodedPath) const {
  // "/a/b.css" becomes "a/b.css" and "/" becomes empty. An empty path is left as it is, because
  // substr(1) on it would throw.
  std::string relative(decodedPath.substr(decodedPath.empty() ? 0 : 1));
  const FileLookup& found = CachedLookUp(relative);
  // The order decides the answer for other methods: a POST to a folder without its slash is
  // redirected, to a missing file gets 404, and only to an existing file gets 405.
  if (found.kind == FileLookup::Folder) return Redirect(request);
  if (found.kind == FileLookup::Missing) return NotFound();
  if (!IsGetOrHead(request)) return MethodNotAllowed("GET, HEAD");
  RouteResult result;
  result.response.ContentType = found.contentType;
  result.filePath = found.path;
  result.fileSize = found.size;
  // Shares ownership, so the file stays open for this answer even if the cache drops the entry
  // meanwhile.
  result.file = found.file;
  result.fileModified = found.modified;
  return result;
}

}  // namespace lw::detail
