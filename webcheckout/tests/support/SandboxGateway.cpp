// The sandbox payment gateway run for one test (see SandboxGateway.h).
#include "SandboxGateway.h"

#include <lwForm.h>
#include <lwHTTPClient.h>

#include <boost/json.hpp>
#include <ctime>

#include "lwPeerProcess.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace checkouttest {
namespace {

// Runs the gateway script as a child process and talks to it over HTTPS as a test's remote
// control. Answer, Delay and Reset post to its control paths, Received turns its JSON log into
// GatewayRequest entries, and Pay plays the part of the shopper's browser. The requests leave from
// the test's own process, which must therefore trust the sandbox CA beforehand.
Pairs PairsOf(const boost::json::value& list) {
  Pairs pairs;
  for (const auto& pair : list.as_array()) {
    // Each pair must be an array of at least two strings; as_array, at and as_string throw on
    // another shape. Repeated names stay separate entries, in their order.
    const auto& two = pair.as_array();
    pairs.emplace_back(std::string(two.at(0).as_string()), std::string(two.at(1).as_string()));
  }
  return pairs;
}

}  // namespace

struct SandboxGateway::Impl {
  std::unique_ptr<lwtest::PeerProcess> peer;

  // Uses a new client for each request. The result can be null, so callers test it before they
  // read the status.
  std::unique_ptr<lwHTTPResponse> Post(const std::string& path, const lwForm& form) {
    lwHTTPClient client;
    return client.Execute("https://localhost:" + std::to_string(peer->Port("port")) + path,
                          std::nullopt, form);
  }
};

SandboxGateway::SandboxGateway(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because Impl is complete only in this file, and unique_ptr needs the complete type
// to delete it.
SandboxGateway::~SandboxGateway() = default;

std::unique_ptr<SandboxGateway> SandboxGateway::Start(const std::string& settingsFile,
                                                      int delayMs) {
  if (!lwtest::EnsureCertificates()) return nullptr;
  auto impl = std::make_unique<Impl>();
  // Port 0 leaves the choice to the system, so the real port has to be asked from the peer
  // afterwards.
  impl->peer = lwtest::PeerProcess::Start(
      "gateway", {lwtest::PythonPath(), lwtest::SourceDir() + "/sandbox/gateway/gateway.py",
                  "--port", "0", "--cert-dir", lwtest::CertDir(), "--settings", settingsFile,
                  "--delay-ms", std::to_string(delayMs), "--test-control"});
  if (!impl->peer) return nullptr;
  return std::unique_ptr<SandboxGateway>(new SandboxGateway(std::move(impl)));
}

int SandboxGateway::Port() const { return impl_->peer->Port("port"); }
std::string SandboxGateway::BaseUrl() const {
  return "https://localhost:" + std::to_string(Port()) + "/";
}
std::string SandboxGateway::Output() const { return impl_->peer->Output(); }

bool SandboxGateway::Answer(const std::string& step, const std::string& answer) {
  lwForm form;
  form.SetVar("step", step);
  form.SetVar("answer", answer);
  auto response = impl_->Post("/control", form);
  // No response at all counts as false, just like a refusal.
  return response && response->StatusCode == 200;
}

// Uses the same control path as Answer; the form carries delay_ms in place of answer.
bool SandboxGateway::Delay(const std::string& step, int milliseconds) {
  lwForm form;
  form.SetVar("step", step);
  form.SetVar("delay_ms", std::to_string(milliseconds));
  auto response = impl_->Post("/control", form);
  return response && response->StatusCode == 200;
}

bool SandboxGateway::Reset() {
  auto response = impl_->Post("/control/reset", lwForm());
  return response && response->StatusCode == 200;
}

std::vector<GatewayRequest> SandboxGateway::Received() {
  lwHTTPClient client;
  // BaseUrl ends in a slash, so the path is added without one.
  auto response = client.Execute(BaseUrl() + "control/received");
  std::vector<GatewayRequest> received;
  // A failed request gives the same empty list as a gateway that has received nothing, so a test
  // expecting no requests cannot tell the two apart.
  if (!response || response->StatusCode != 200) return received;
  // Malformed JSON throws here, and a missing field throws in the loop below; neither is turned
  // into an empty list.
  const boost::json::value parsed = boost::json::parse(response->Content);
  for (const auto& item : parsed.as_array()) {
    const auto& entry = item.as_object();
    // The values follow the order of GatewayRequest's fields. Most are strings, so swapping two of
    // them would still compile.
    received.push_back({std::string(entry.at("method").as_string()),
                        std::string(entry.at("target").as_string()),
                        std::string(entry.at("path").as_string()), PairsOf(entry.at("query")),
                        PairsOf(entry.at("form")),
                        std::string(entry.at("content_type").as_string())});
  }
  return received;
}

std::string SandboxGateway::Pay(const std::string& checkoutId, const std::string& cardNumber,
                                const std::string& shopResultUrl) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  lwForm form;
  form.SetVar("card.number", cardNumber);
  form.SetVar("card.holder", "Jane Roe");
  form.SetVar("card.expiryMonth", "12");
  // tm_year counts from 1900, so in 2030 it is 130 and the card expires in 2032. Working from the
  // clock keeps the test card from expiring.
  form.SetVar("card.expiryYear", std::to_string(utc.tm_year + 1900 + 2));
  form.SetVar("card.cvv", "123");
  form.SetVar("shopperResultUrl", shopResultUrl);
  auto response = impl_->Post("/v1/checkouts/" + checkoutId + "/payment", form);
  // The redirect itself is the answer wanted here, so the client must hand back the 303 and not
  // follow it. A 303 without a Location also gives an empty text.
  if (!response || response->StatusCode != 303) return {};
  return response->Header("Location").value_or("");
}

}  // namespace checkouttest
