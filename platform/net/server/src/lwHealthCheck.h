// The answer at the health path that balancers poll: 200 while the server serves, 503 once it
// is stopping, so that they take it out of rotation while it still finishes what it has.
#pragma once

#include <string>

#include "lwRequestRouter.h"

namespace lw::detail {

// True when `request` asks for the health path `healthPath` (empty: there is none).
bool IsHealthCheck(const lwServerRequest& request, const std::string& healthPath);
RouteResult HealthAnswer(bool stopping);

}  // namespace lw::detail
