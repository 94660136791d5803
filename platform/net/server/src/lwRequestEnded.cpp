// The exception that ends a plug-in request; defined here so its type information lives once,
// in the shared library, for the host and every plug-in.
#include "lwRequestEnded.h"

const char* lwRequestEnded::what() const noexcept {
  return "the request was answered by the worker thread's error handler";
}
