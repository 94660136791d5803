// The one exception the library defines: it ends the current plug-in request.
#pragma once

#include <exception>

#include "lwExport.h"

// Thrown by the standard error handler of a worker thread once it has put its 500 page in the
// response; the host catches it around every entry-point call and sends that response. It is
// the only exception meant to leave a plug-in, and the only one that crosses the library's
// public API. Plug-ins share the host's copy of this type (one shared library, loaded with
// RTLD_GLOBAL), so catching it works across dlopen. A plug-in must not swallow it: a
// `catch (...)` in a plug-in should rethrow.
// Threads: thrown and caught on the worker thread of the request it ends.
class LW_API lwRequestEnded : public std::exception {
 public:
  // "the request was answered by the worker thread's error handler".
  const char* what() const noexcept override;
};
