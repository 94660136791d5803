// The worker thread object, its request variables and its standard error handling.
#include "lwWorkerThread.h"

#include "lwHTMLText.h"
#include "lwRequestEnded.h"
#include "lwServerWebSocketSession.h"

namespace {

// Looks up a request's form and query variables and turns a raised error into an HTML 500 answer.
// RaiseError calls the replaceable ErrorHandler; the default one runs AnswerError, which fills
// HTTPResponse and then leaves the running code by throwing lwRequestEnded. Scope objects set and
// restore the per-thread pointer below, so lwCurrentWorker answers for the calling thread and
// gives null outside a Scope.
thread_local lwWorkerThread* currentWorker = nullptr;

bool IsFormBody(const lwServerRequest& request) {
  std::optional<std::string> type = request.Header("Content-Type");
  if (!type) return false;
  // Without a ';' find gives npos and substr keeps the whole value. A space before the ';'
  // survives the cut and is trimmed below.
  std::string_view mediaType = std::string_view(*type).substr(0, type->find(';'));
  while (!mediaType.empty() && (mediaType.back() == ' ' || mediaType.back() == '\t')) {
    mediaType.remove_suffix(1);
  }
  return lw::detail::EqualsIgnoringCase(mediaType, "application/x-www-form-urlencoded");
}

std::optional<std::string> FindVar(std::string_view encoded, std::string_view name) {
  for (auto& [varName, value] : lw::detail::DecodeFormPairs(encoded)) {
    if (varName == name) return std::move(value);
  }
  return std::nullopt;
}

// Only the value is escaped, so field must be markup-safe text such as the literals ErrorPage
// passes.
std::string ErrorRow(std::string_view field, std::string_view value) {
  return "<tr><th>" + std::string(field) + "</th><td><pre>" + lw::detail::HtmlEscape(value) +
         "</pre></td></tr>";
}

std::string ErrorPage(const lwErrorObject& error) {
  return "<!doctype html><html><head><title>500 Internal Server Error</title>"
         "<link rel=stylesheet type=text/css href=/style.css></head>"
         "<body><h1>Internal Server Error</h1><table class=error>" +
         ErrorRow("subSystem", error.subSystem) +
         ErrorRow("subCode", std::to_string(error.subCode)) +
         ErrorRow("description", error.description) + ErrorRow("operation", error.operation) +
         "</table></body></html>";
}

}  // namespace

lwWorkerThread::lwWorkerThread(lwServerRequest request, const lwWebServer* parent)
    : HTTPRequest(std::move(request)), Parent(parent) {
  ErrorHandler = [this](const lwErrorObject& error) { AnswerError(error); };
}

std::optional<std::string> lwWorkerThread::GetVar(std::string_view name) const {
  if (IsFormBody(HTTPRequest)) {
    // A name found in the form body hides the same name in the query; one missing there is still
    // looked up in the query.
    if (auto value = FindVar(HTTPRequest.Body, name)) return value;
  }
  return FindVar(HTTPRequest.Query(), name);
}

void lwWorkerThread::RaiseError(const lwErrorObject& error) {
  // A custom handler may return, and then the caller of RaiseError carries on.
  raised_ = error;
  if (ErrorHandler) {
    ErrorHandler(error);
  } else {
    AnswerError(error);
  }
}

void lwWorkerThread::AnswerError(const lwErrorObject& error) {
  raised_ = error;
  // Drops whatever the entry point had already put in the response.
  HTTPResponse = lwServerResponse{};
  HTTPResponse.StatusCode = 500;
  HTTPResponse.Content = ErrorPage(error);
  throw lwRequestEnded();
}

bool lwWorkerThread::IsWebSocketUpgrade() const { return lw::detail::IsWebSocketUpgrade(HTTPRequest); }

bool lwWorkerThread::AcceptWebSocket(lwWebSocketHandler handler, const lwServerWebSocketOptions& options) {
  if (!IsWebSocketUpgrade()) return false;
  upgrade_ = std::make_shared<lwWebSocketUpgrade>(lwWebSocketUpgrade{std::move(handler), options, {}});
  return true;
}

std::shared_ptr<lwWebSocketUpgrade> lwWorkerThread::TakeWebSocketUpgrade() {
  if (upgrade_) upgrade_->request = HTTPRequest;
  return std::move(upgrade_);
}

lwWorkerThread::Scope::Scope(lwWorkerThread& worker) : previous_(currentWorker) {
  currentWorker = &worker;
}

lwWorkerThread::Scope::~Scope() { currentWorker = previous_; }

lwWorkerThread* lwCurrentWorker() { return currentWorker; }
