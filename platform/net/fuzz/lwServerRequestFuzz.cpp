// The web server's handling of requests from raw bytes: the request reader with small limits
// (so that the framing limits are reached too), fed in pieces the input chooses, every request
// of a pipelined run converted for plug-ins, routed (paths, the source viewer's query, percent
// decoding), its conditional and range fields applied to a file, and asked for its request
// variables. Nothing may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lwPluginLoader.h"
#include "lwRequestReader.h"
#include "lwRequestRouter.h"
#include "lwRootFolder.h"
#include "lwStaticFile.h"
#include "lwWorkerThread.h"

namespace {

lwServerOptions SmallLimits() {
  lwServerOptions options;
  options.headerLimit = 1024;
  options.bodyLimit = 4096;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A root that does not exist: every file lookup runs and finds nothing, so the harness reads
  // no file of the machine it runs on.
  static const lw::detail::RootFolder root("/nonexistent/lw-fuzz-root");
  static const lw::detail::PluginLoader plugins;
  static const lwServerOptions options = SmallLimits();
  if (size == 0) return 0;

  // The first byte sets the size of the pieces the bytes arrive in.
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  lw::detail::RequestReader reader(options);
  lw::detail::RequestRouter router(root, plugins, nullptr);
  while (!input.empty()) {
    std::string_view bytes = input.substr(0, piece);
    std::size_t used = reader.Feed(bytes);
    input.remove_prefix(used);
    auto state = reader.Current();
    if (state == lw::detail::RequestReader::State::Refused) return 0;
    if (state != lw::detail::RequestReader::State::Done) {
      if (used != bytes.size()) __builtin_trap();  // a reader still reading takes all it is given
      continue;
    }
    lwServerRequest request = reader.TakeRequest("127.0.0.1");
    if (request.Body.size() > options.bodyLimit) __builtin_trap();
    (void)router.RunsOnWorker(request);
    lw::detail::RouteResult result = router.Route(request);
    (void)result;
    auto field = [&](std::string_view name) { return request.Header(name).value_or(std::string()); };
    const lw::detail::FileConditions conditions{field("If-None-Match"), field("If-Modified-Since"), field("Range"),
                                                field("If-Range"),      field("If-Match"),          field("If-Unmodified-Since")};
    constexpr uint64_t kFileSize = 1000;
    const lw::detail::FileAnswer answer = lw::detail::AnswerForFile(conditions, kFileSize, 1'700'000'000);
    if (answer.offset + answer.length > kFileSize) __builtin_trap();  // never past the file's end
    lwWorkerThread worker(std::move(request));
    for (std::string_view name : {"AMT", "CUR", "resourcePath", ""}) (void)worker.GetVar(name);
    (void)worker.HTTPRequest.AsString();
    reader.Reset();
  }
  return 0;
}
