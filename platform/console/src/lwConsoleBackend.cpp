/*
 * Runs the shared message box and viewer on this back end unless a subclass overrides them.
 */
#include "lwConsoleBackend.h"

#include "lwMessageBox.h"
#include "lwViewerSession.h"

void lwConsoleBackend::MsgBox(std::string_view text) { lwMessageBox::Run(text, *this, {}); }

std::string lwConsoleBackend::TextView(const lwViewerRequest& request) {
  return lwViewerSession::Run(request, *this, {});
}
