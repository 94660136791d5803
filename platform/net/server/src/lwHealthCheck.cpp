/*
 * Recognises a balancer's probe and builds its answer: the path must match exactly, an empty
 * configured path matches nothing, and no-store keeps caches from replaying an outdated state.
 */
#include "lwHealthCheck.h"

namespace lw::detail {

bool IsHealthCheck(const lwServerRequest& request, const std::string& healthPath) {
  return !healthPath.empty() && request.Path() == healthPath;
}

RouteResult HealthAnswer(bool stopping) {
  RouteResult result;
  result.response.StatusCode = stopping ? 503 : 200;
  result.response.ContentType = "text/plain; charset=utf-8";
  result.response.Content = stopping ? "stopping\n" : "ok\n";
  result.response.SetHeader("Cache-Control", "no-store");
  return result;
}

}  // namespace lw::detail
