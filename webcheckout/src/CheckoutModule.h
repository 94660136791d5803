// The plug-in's module-wide state: its six settings, fixed before the load procedure runs, and
// the one TLS context that every gateway request shares.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class lwSSLContext;

namespace webcheckout {

struct CheckoutSettings {
  std::string gatewayBaseUrl;   // https://host/ : the gateway's test API, ending in "/"
  std::string resultPageUrl;    // https://shop/prg/CheckoutResult : the widget form's action
  std::string gatewayUserId;    // credential: authentication.userId
  std::string gatewayPassword;  // credential: authentication.password
  std::string gatewayEntityId;  // credential: authentication.entityId
  std::string sourceFilePath;   // the plug-in's source inside the server's root ("View Source")
};

// The names the settings file may hold, in the order above.
const std::vector<std::string>& SettingNames();

// Takes the pairs of the settings file (the host calls this once, before the load procedure).
// Returns an empty text when they are usable, else the reason, which names settings but never
// shows a credential's value. Every setting is required; gatewayBaseUrl must be an http or
// https address whose path ends in "/", so that what is appended to it (a resourcePath from
// the browser, too) stays a path on the gateway's host and the credentials go nowhere else.
std::string ConfigureSettings(const std::vector<std::pair<std::string, std::string>>& pairs);

// The settings; written once by ConfigureSettings before any request, then only read.
const CheckoutSettings& Settings();

// The shared TLS context: empty until the load procedure has made it; kept (destroyed, not
// cleared) after the unload procedure.
std::shared_ptr<lwSSLContext>& SharedTlsContext();

}  // namespace webcheckout
