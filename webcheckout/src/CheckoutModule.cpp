// The plug-in's settings and shared TLS context (see CheckoutModule.h).
#include "CheckoutModule.h"

#include <lwSSLContext.h>
#include <lwURI.h>

#include <map>

namespace webcheckout {
namespace {

// Keeps the plug-in's process-wide state and decides whether the host's settings may become that
// state. ConfigureSettings gathers the pairs by name, insists on every expected one, checks the
// two addresses and only then replaces what Settings hands out. Nothing here takes a lock, so
// configuration has to be over before requests read.
CheckoutSettings settings;

std::string CheckAddress(const std::string& name, const std::string& value, bool pathEndsInSlash) {
  const lwURI address(value);
  if (!address.IsValid() || (address.Scheme() != "https" && address.Scheme() != "http"))
    return name + " is not an http or https address";
  if (address.HasUserInfo()) return name + " must not carry user info";
  if (pathEndsInSlash && (value.back() != '/' || value.find_first_of("?#") != std::string::npos))
    return name + " must end with \"/\" and carry no query";
  return {};
}

}  // namespace

const std::vector<std::string>& SettingNames() {
  static const std::vector<std::string> names = {"gatewayBaseUrl",  "resultPageUrl",
                                                 "gatewayUserId",   "gatewayPassword",
                                                 "gatewayEntityId", "sourceFilePath"};
  return names;
}

std::string ConfigureSettings(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::map<std::string, std::string> given(pairs.begin(), pairs.end());
  std::string missing;
  for (const auto& name : SettingNames()) {
    // operator[] adds an empty entry for an absent name, so absent and empty settings are reported
    // alike.
    if (given[name].empty()) missing += (missing.empty() ? "" : ", ") + name;
  }
  if (!missing.empty()) return "webcheckout needs the settings " + missing;

  CheckoutSettings read{given["gatewayBaseUrl"],  given["resultPageUrl"],
                        given["gatewayUserId"],   given["gatewayPassword"],
                        given["gatewayEntityId"], given["sourceFilePath"]};
  if (auto reason = CheckAddress("gatewayBaseUrl", read.gatewayBaseUrl, true); !reason.empty())
    return reason;
  if (auto reason = CheckAddress("resultPageUrl", read.resultPageUrl, false); !reason.empty())
    return reason;
  // Assigned only after both address checks, so a refused call leaves the earlier settings in
  // place.
  settings = std::move(read);
  return {};
}

const CheckoutSettings& Settings() { return settings; }

std::shared_ptr<lwSSLContext>& SharedTlsContext() {
  static std::shared_ptr<lwSSLContext> context;
  return context;
}

}  // namespace webcheckout
