// The router's result as an HTTP/2 response: the status, fields and body it gets over HTTP/1.1,
// under HTTP/2's rules (lower-case field names, no connection-specific fields), with a static
// file left open for the session to read a frame at a time.
#pragma once

#include "lwH2ServerSession.h"
#include "lwRequestRouter.h"
#include "lwStaticFile.h"

namespace lw::detail {

// `head`: the request was HEAD (the length without the body). `conditions`: its conditional and
// range fields, for a file.
H2Response AnswerForH2(RouteResult& result, bool head, const FileConditions& conditions);

}  // namespace lw::detail
