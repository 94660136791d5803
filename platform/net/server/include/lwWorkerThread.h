// The worker thread object: what a plug-in's entry point reads and writes for its request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lwErrorObject.h"
#include "lwExport.h"
#include "lwServerRequest.h"
#include "lwServerResponse.h"
#include "lwServerWebSocket.h"

class lwWebServer;
struct lwWebSocketUpgrade;

// What a worker hands a raised error to (lwWorkerThread::ErrorHandler).
using lwErrorHandler = std::function<void(const lwErrorObject&)>;

// The host makes one for each request, makes it current on the worker thread that carries the
// request (lwCurrentWorker), calls the entry point and sends HTTPResponse. Tests may make their
// own and make it current with a Scope.
// Threads: a worker belongs to its request and to the one thread that carries it;
// lwCurrentWorker() gives each thread its own, so entry points running at once never share one.
class LW_API lwWorkerThread {
 public:
  // A worker for `request`, served by `parent`; its response starts as an empty 200 page.
  explicit lwWorkerThread(lwServerRequest request = {}, const lwWebServer* parent = nullptr);
  lwWorkerThread(const lwWorkerThread&) = delete;
  lwWorkerThread& operator=(const lwWorkerThread&) = delete;

  lwServerRequest HTTPRequest;    // the request, as received
  lwServerResponse HTTPResponse;  // Content is sent, as ContentType (text/html; charset=utf-8)
  const lwWebServer* Parent;      // the server; the host always sets it (nullptr only in tests)

  // The request variable `name` (compared exactly), decoded: percent escapes, and "+" as a
  // space. Looked up first in the url-encoded form body (a body whose Content-Type is
  // application/x-www-form-urlencoded), then in the query; within one of them the first
  // occurrence wins. So a posted form value wins over a query variable of the same name.
  // Absent when neither carries the name; "a=" and a bare "a" give the empty text.
  std::optional<std::string> GetVar(std::string_view name) const;

  // The error handler of this worker. It starts as the standard handler (AnswerError): it puts
  // the 500 page for the error into HTTPResponse and ends the request by throwing lwRequestEnded.
  // A test may put a handler here that records the error and returns.
  lwErrorHandler ErrorHandler;

  // Hands `error` to ErrorHandler (the standard handler when it is empty). Returns only when the
  // handler returns.
  void RaiseError(const lwErrorObject& error);

  // The standard handling: remembers the error (RaisedError), sets HTTPResponse to status 500
  // with a page showing subSystem, subCode, description and operation HTML-escaped, and throws
  // lwRequestEnded.
  [[noreturn]] void AnswerError(const lwErrorObject& error);

  // The last error raised through RaiseError on this object, for the host's log.
  const std::optional<lwErrorObject>& RaisedError() const { return raised_; }

  // True when the request asks to become a WebSocket (GET over HTTP/1.1 with "Upgrade:
  // websocket" and "Connection: upgrade").
  bool IsWebSocketUpgrade() const;
  // Takes the request's upgrade: once the entry point has returned, the host answers it (101,
  // or 400 when its WebSocket fields are wrong) and runs `handler` with the WebSocket on a thread
  // of its own, which holds up no I/O thread. HTTPResponse is then not sent. False, and nothing
  // changes, when the request is no upgrade: the entry point answers it as usual (426, say).
  bool AcceptWebSocket(lwWebSocketHandler handler, const lwServerWebSocketOptions& options = {});
  // For the host: the upgrade AcceptWebSocket took, once; empty when there is none.
  std::shared_ptr<lwWebSocketUpgrade> TakeWebSocketUpgrade();

  // Makes a worker the current one of the calling thread for the scope's life, and puts back
  // the one before it on leaving.
  class LW_API Scope {
   public:
    // Makes `worker` the calling thread's current one.
    explicit Scope(lwWorkerThread& worker);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    lwWorkerThread* previous_;
  };

 private:
  std::optional<lwErrorObject> raised_;
  std::shared_ptr<lwWebSocketUpgrade> upgrade_;
};

// The worker object of the request that the calling thread carries; nullptr outside a request.
LW_API lwWorkerThread* lwCurrentWorker();
