// The sandbox payment gateway (sandbox/gateway/gateway.py) run for one test or benchmark, with
// its test control: the way each step answers, and what it received.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace checkouttest {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct GatewayRequest {  // one gateway API request as the gateway received it
  std::string method;
  std::string target;  // as sent, query included ("//v1/checkouts/ID/payment?...")
  std::string path;
  Pairs query;  // in order
  Pairs form;   // the url-encoded body's variables, in order
  std::string contentType;
};

class SandboxGateway {
 public:
  // Starts the gateway on a free loopback port with the credentials of `settingsFile` (the
  // webcheckout settings format); `delayMs` delays every checkout and payment answer. Null,
  // with the reason on stderr, when it does not come up.
  static std::unique_ptr<SandboxGateway> Start(const std::string& settingsFile, int delayMs = 0);
  ~SandboxGateway();
  SandboxGateway(const SandboxGateway&) = delete;
  SandboxGateway& operator=(const SandboxGateway&) = delete;

  int Port() const;
  std::string BaseUrl() const;  // "https://localhost:<port>/"

  // How `step` ("checkouts", "payment" or "all") answers from now on: "normal", "drop",
  // "error-json", "error-json-charset", "error-html", "empty", "blank", "unexpected",
  // "capital", "no-id" (see gateway.py). False when the gateway refused it.
  // Also "echo" (the request echoed, credentials too), "huge" (8 MiB) and "drip" (a byte a
  // second).
  bool Answer(const std::string& step, const std::string& answer);
  // How long `step` waits before it answers, from now on.
  bool Delay(const std::string& step, int milliseconds);
  bool Reset();
  std::vector<GatewayRequest> Received();

  // Pays a checkout with a card as the widget's form would post it; returns the Location the
  // gateway sends the browser to (empty when it refused).
  std::string Pay(const std::string& checkoutId, const std::string& cardNumber,
                  const std::string& shopResultUrl);

  std::string Output() const;  // what the gateway printed

 private:
  struct Impl;
  explicit SandboxGateway(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace checkouttest
