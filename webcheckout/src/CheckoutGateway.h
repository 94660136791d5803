// Talking to the payment gateway: the checkout creation, the credentials every gateway request
// carries, and the error objects every failed gateway request becomes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "CheckoutModule.h"

class lwHTTPClient;
#include "CheckoutText.h"

namespace webcheckout {

inline constexpr const char* kSubSystem = "PayUnity";
// A gateway answer is a few KiB; a larger one is refused rather than held in memory.
inline constexpr uint64_t kGatewayAnswerLimit = 1024 * 1024;
// No gateway call holds a worker longer, however slowly the gateway answers.
inline constexpr std::chrono::milliseconds kGatewayTotalTime{30000};

// A client for one gateway call: the shared TLS context, the answer limit and the total time.
void PrepareGatewayClient(lwHTTPClient& client);

// `text` with the three credentials masked ("***") in every form a gateway may echo them in:
// for anything that goes into a page or a log line.
std::string WithoutCredentials(std::string_view text);

// Creates a checkout for the amount in the currency ("EUR" when absent): posts the three
// credentials, amount, currency and paymentType "PA" to gatewayBaseUrl + "v1/checkouts" and
// returns the id from the answer. Every failure is raised (RAISEERROR) and gives absent; an
// answer without an id gives absent as well.
std::optional<std::string> PREPARECHECKOUT(const DecimalNumber& amount,
                                           const std::optional<std::string>& currency);

// Adds authentication.userId, authentication.password and authentication.entityId, in this
// order, to anything with SetVar(name, value): the checkout form, or the result query address.
// These three variables are the only way the credentials leave the plug-in.
template <typename Target>
void ADDMYCREDENTIALS(Target& target) {
  const CheckoutSettings& settings = Settings();
  target.SetVar("authentication.userId", settings.gatewayUserId);
  target.SetVar("authentication.password", settings.gatewayPassword);
  target.SetVar("authentication.entityId", settings.gatewayEntityId);
}

// Hands an error object to the current worker's error handler, its description without the
// credentials (WithoutCredentials). The sub-code defaults to 0, the
// severity to 2 and the operation to the calling routine's name in upper case; osCode is errno
// at the moment of the call. The standard handler does not return (it ends the request); a
// handler that returns hands control back to the caller. Outside a request it does nothing.
void RAISEERROR(std::string_view subSystem, std::optional<int> subCode,
                std::string_view description, std::optional<std::string> operation = std::nullopt,
                std::optional<int> severity = std::nullopt,
                std::source_location caller = std::source_location::current());

// The bare name of the function in a std::source_location function name, in upper case:
// "std::optional<std::string> webcheckout::PREPARECHECKOUT(const ...)" gives "PREPARECHECKOUT".
std::string RoutineName(std::string_view functionName);

}  // namespace webcheckout
