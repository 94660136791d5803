// The checkout creation at the payment gateway and the error objects of failed gateway
// requests (see CheckoutGateway.h).
#include "CheckoutGateway.h"

#include <lwErrorObject.h>
#include <lwForm.h>
#include <lwHTTPClient.h>
#include <lwWorkerThread.h>

#include <cctype>
#include <cerrno>

#include "JsonValueSearch.h"

namespace webcheckout {

std::optional<std::string> PREPARECHECKOUT(const DecimalNumber& amount,
                                           const std::optional<std::string>& currency) {
  const std::string currencyText = currency.value_or("EUR");

  lwForm form;
  ADDMYCREDENTIALS(form);
  form.SetVar("amount", AmountText(amount));
  form.SetVar("currency", currencyText);
  form.SetVar("paymentType", "PA");

  lwHTTPClient client;
  PrepareGatewayClient(client);
  const auto response = client.Execute(Settings().gatewayBaseUrl + "v1/checkouts", std::nullopt, form);

  // Each failure is raised; should the error handler hand control back, nothing more of the
  // answer is read and there is no checkout id.
  if (!response) {
    RAISEERROR(kSubSystem, client.ErrorCode(), client.ErrorSource());
    return std::nullopt;
  }
  if (response->StatusCode != 200) {
    RAISEERROR(kSubSystem, 0,
               response->ContentType() == "application/json" ? response->Content
                                                             : response->StartLine);
    return std::nullopt;
  }
  if (IsBlank(response->Content)) {
    RAISEERROR(kSubSystem, 0, "No content received");
    return std::nullopt;
  }
  if (response->Content.find("successfully created") == std::string::npos) {
    RAISEERROR(kSubSystem, 0, response->Content);
    return std::nullopt;
  }
  // The id goes into the widget page: nothing of the credentials may come with it.
  const std::optional<std::string> id = GETJSONVALUE(response->Content, "id");
  if (!id) return std::nullopt;
  return WithoutCredentials(*id);
}

void PrepareGatewayClient(lwHTTPClient& client) {
  client.SetSSLContext(SharedTlsContext());
  client.SetBodyLimit(kGatewayAnswerLimit);
  client.SetTotalTimeout(kGatewayTotalTime);
}

std::string WithoutCredentials(std::string_view text) {
  const CheckoutSettings& settings = Settings();
  return MaskSecrets(text, {settings.gatewayUserId, settings.gatewayPassword, settings.gatewayEntityId});
}

void RAISEERROR(std::string_view subSystem, std::optional<int> subCode,
                std::string_view description, std::optional<std::string> operation,
                std::optional<int> severity, std::source_location caller) {
  const int osCode = errno;  // taken first: what follows may change it
  lwErrorObject error;
  error.subSystem = std::string(subSystem);
  error.subCode = subCode.value_or(0);
  error.description = WithoutCredentials(description);
  error.operation = operation ? *operation : RoutineName(caller.function_name());
  error.severity = severity.value_or(2);
  error.osCode = osCode;
  if (lwWorkerThread* worker = lwCurrentWorker()) worker->RaiseError(error);
}

std::string RoutineName(std::string_view functionName) {
  // The parameter list opens at the first "(" outside template brackets.
  int depth = 0;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < functionName.size() && open == std::string_view::npos; ++i) {
    const char c = functionName[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == '(' && depth == 0) open = i;
  }
  if (open == std::string_view::npos) open = functionName.size();
  std::size_t start = open;
  while (start > 0 && (std::isalnum(static_cast<unsigned char>(functionName[start - 1])) ||
                       functionName[start - 1] == '_'))
    --start;
  std::string name(functionName.substr(start, open - start));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace webcheckout
