// The error record a plug-in hands to its worker thread's error handler.
#pragma once

#include <string>

#include "lwExport.h"

// Raised with lwWorkerThread::RaiseError; the standard handler answers it with a 500 page that
// shows subSystem, subCode, description and operation (HTML-escaped).
// Threads: a plain value; it travels with the exception that carries it.
struct LW_API lwErrorObject {
  std::string subSystem;    // the area that failed, e.g. "PayUnity"
  int subCode = 0;          // the area's own number
  std::string description;  // what went wrong, in the words of whoever reported it
  std::string operation;    // the routine that raised it, e.g. "CHECKOUTRESULT"
  int severity = 0;         // the raiser's scale; not interpreted by the host
  int osCode = 0;           // the last operating-system error (errno) when raised, 0 for none
};
