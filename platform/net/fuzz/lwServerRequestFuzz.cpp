// The web server's handling of one request from raw bytes: Beast's parser with the server's
// limits, the conversion for plug-ins, the routing (paths, the source viewer's query, percent
// decoding) and the request variables. Nothing may crash, hang or read outside the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "lwPluginLoader.h"
#include "lwRequestParsing.h"
#include "lwRequestRouter.h"
#include "lwRootFolder.h"
#include "lwWorkerThread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A root that does not exist: every file lookup runs and finds nothing, so the harness reads
  // no file of the machine it runs on.
  static const lw::detail::RootFolder root("/nonexistent/lw-fuzz-root");
  static const lw::detail::PluginLoader plugins;
  static const lwServerOptions options;

  lw::detail::RequestParser parser;
  lw::detail::ApplyRequestLimits(parser, options);
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return 0;

  lwServerRequest request = lw::detail::ToServerRequest(parser.release(), "127.0.0.1");
  lw::detail::RequestRouter router(root, plugins, nullptr);
  lw::detail::RouteResult result = router.Route(request);
  (void)result;

  lwWorkerThread worker(std::move(request));
  for (std::string_view name : {"AMT", "CUR", "resourcePath", ""}) (void)worker.GetVar(name);
  (void)worker.HTTPRequest.AsString();
  return 0;
}
