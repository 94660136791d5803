// webcheckout: a two-page shop checkout for lwhttpd against a payment gateway's test API.
//
//   /prg/checkout        CHECKOUT: the order form; once posted with AMT and CUR, a checkout is
//                        created at the gateway and the gateway's payment widget is shown
//   /prg/CheckoutResult  CHECKOUTRESULT: where the widget sends the browser after the payment;
//                        asks the gateway for the result and shows it
//
// Every failure at the gateway becomes an error object (subSystem "PayUnity", severity 2) for
// the worker's error handler, which answers the browser. The settings come from the settings
// file the server hands over before the load procedure; the credentials among them travel
// only to the gateway, never into a page, a log or an error text.
#include <lwHTTPClient.h>
#include <lwPlugin.h>
#include <lwSSLContext.h>
#include <lwURI.h>
#include <lwWorkerThread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "CheckoutGateway.h"
#include "CheckoutModule.h"
#include "CheckoutPages.h"
#include "CheckoutText.h"

namespace webcheckout {
namespace {

// The protocol-method selector (5: the general TLS client method) and the option word
// (0x02000000: refuse SSL version 3) of the shared TLS context.
constexpr int kTlsMethod = 5;
constexpr uint64_t kTlsOptions = 33554432;

// Load procedure: the one TLS context that every gateway request shares.
void CREATESSLCONTEXT() {
  SharedTlsContext() = lwSSLContext::New(kTlsMethod);
  SharedTlsContext()->SetOptions(kTlsOptions);
}

// Unload procedure. The variable keeps the destroyed object; no request runs any more.
void DESTROYSSLCONTEXT() {
  if (SharedTlsContext()) SharedTlsContext()->Destroy();
}

// The order form, or for a usable amount and currency the payment widget of a new checkout.
void CHECKOUT() {
  lwWorkerThread* worker = lwCurrentWorker();
  if (worker == nullptr) return;
  const std::optional<std::string> amountText = worker->GetVar("AMT");
  const std::optional<std::string> currency = worker->GetVar("CUR");

  if (IsBlank(amountText) || !NumberOfText(*amountText).IsPositive() || IsBlank(currency)) {
    worker->HTTPResponse.Content = PREPARECHECKOUTHTML();
    return;
  }
  const DecimalNumber amount = NumberOfText(*amountText);
  // Absent when the gateway failed and the error handler handed control back: the widget page
  // is sent with an empty checkout id then.
  const std::optional<std::string> checkoutId = PREPARECHECKOUT(amount, currency);
  worker->HTTPResponse.Content = CREATEPAYMENTFORMHTML(amount, *currency, checkoutId);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string ToLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ErrorPage(const std::string& shown) {
  std::string page = ReplaceAll(PaymentResultTemplate(), kErrorMarker, "(ERROR)");
  return ReplaceAll(page, kResultMarker, HtmlEscape(WithoutCredentials(shown)));
}

// Fields of a browser's request that tell nothing about who sends it.
bool IsHarmlessField(std::string_view name) {
  for (std::string_view harmless : {"Host", "User-Agent", "Accept", "Accept-Language", "Accept-Encoding",
                                    "Content-Type", "Content-Length", "Connection"}) {
    if (EqualsIgnoringCase(name, harmless)) return true;
  }
  return false;
}

// The request as received, for the error page, which any script on it could read: the request
// line and the harmless fields as they came; the value of every other field (Cookie,
// Authorization, Proxy-Authorization, an API key of any name) and the body (a posted card
// number) shown as "***".
std::string ShownRequest(const lwServerRequest& request) {
  lwServerRequest shown = request;
  for (auto& [name, value] : shown.Headers) {
    if (!IsHarmlessField(name)) value = "***";
  }
  if (!shown.Body.empty()) shown.Body = "***";
  return shown.AsString();
}

// The resourcePath's path and its query (without "?"), apart.
std::pair<std::string, std::string> SplitQuery(const std::string& resourcePath) {
  const std::size_t mark = resourcePath.find('?');
  if (mark == std::string::npos) return {resourcePath, {}};
  return {resourcePath.substr(0, mark), resourcePath.substr(mark + 1)};
}

// The payment's result, asked of the gateway for the resourcePath the widget sent along.
void CHECKOUTRESULT() {
  lwWorkerThread* worker = lwCurrentWorker();
  if (worker == nullptr) return;
  const std::optional<std::string> resourcePath = worker->GetVar("resourcePath");
  const std::string& page = PaymentResultTemplate();

  if (IsBlank(resourcePath)) {
    worker->HTTPResponse.Content = ErrorPage(ShownRequest(worker->HTTPRequest));
    return;
  }
  // The credentials in the gateway query are the shop's alone: a resourcePath that brings its
  // own is refused (a gateway may take the first or the last of a repeated name).
  if (ToLower(PercentDecoded(*resourcePath)).find("authentication.") != std::string::npos) {
    RAISEERROR(kSubSystem, 0, "the resourcePath carries authentication parameters");
    worker->HTTPResponse.Content = ErrorPage("the resourcePath carries authentication parameters");
    return;
  }

  // Nothing is put between the base and the path: "/v1/..." gives "https://host//v1/...". The
  // shop's credentials come first in the query, then whatever query the resourcePath has.
  const auto [path, query] = SplitQuery(*resourcePath);
  lwURI credentialed(Settings().gatewayBaseUrl + path);
  ADDMYCREDENTIALS(credentialed);
  const lwURI address(query.empty() ? credentialed.ToString() : credentialed.ToString() + "&" + query);
  lwHTTPClient client;
  PrepareGatewayClient(client);
  const auto response = client.Execute(address);

  if (!response) {
    RAISEERROR(kSubSystem, client.ErrorCode(), client.ErrorSource());
    // The error handler handed control back and there is no answer to show: the page is the
    // error page with what the client reported instead, and nothing reads a response.
    worker->HTTPResponse.Content = ErrorPage(client.ErrorSource());
    return;
  }
  // After tests 2 to 4 a handler that hands control back gets the answer shown as it came.
  if (response->StatusCode != 200) {
    RAISEERROR(kSubSystem, 0,
               response->ContentType() == "application/json" ? response->Content
                                                             : response->StartLine);
  } else if (IsBlank(response->Content)) {
    RAISEERROR(kSubSystem, 0, "No content received");
  } else if (response->Content.find("successfully processed") == std::string::npos) {
    RAISEERROR(kSubSystem, 0, response->Content);
  }
  worker->HTTPResponse.Content = ReplaceFirst(
      page, kResultMarker, HtmlEscape(LineFeedAfterCommas(WithoutCredentials(response->Content))));
}

// The server hands the settings file's pairs over before the load procedure runs.
int Configure(const lwPluginSetting* settings, size_t count, char* error, size_t errorSize) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < count; ++i) pairs.emplace_back(settings[i].name, settings[i].value);
  const std::string reason = ConfigureSettings(pairs);
  if (reason.empty()) return 0;
  if (errorSize > 0) std::snprintf(error, errorSize, "%s", reason.c_str());
  return 1;
}

const char* const kSettingNames[] = {"gatewayBaseUrl",  "resultPageUrl",   "gatewayUserId",
                                     "gatewayPassword", "gatewayEntityId", "sourceFilePath",
                                     nullptr};

const lwPluginEntryPoint kEntryPoints[] = {
    {"CHECKOUT", CHECKOUT},
    {"CHECKOUTRESULT", CHECKOUTRESULT},
    {nullptr, nullptr},
};

const lwPluginTable kTable = {
    LW_PLUGIN_TABLE_VERSION, "webcheckout", CREATESSLCONTEXT, DESTROYSSLCONTEXT,
    kEntryPoints,            kSettingNames, Configure,
};

}  // namespace
}  // namespace webcheckout

extern "C" LW_API const lwPluginTable* lwPluginEntry(void) { return &webcheckout::kTable; }
