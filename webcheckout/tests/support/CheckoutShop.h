// lwhttpd with webcheckout run for one test or benchmark: its own root (with a copy of the
// plug-in's source for "View Source"), its own settings file, HTTPS with the sandbox
// certificate, and the sandbox CA trusted for the gateway through SSL_CERT_FILE.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace checkouttest {

// Makes this process trust the sandbox CA (SSL_CERT_FILE), for the HTTPS clients of a test.
// Call it before the first TLS context is made.
void TrustSandboxCa();

// The shipped settings file, source and plug-in of webcheckout in this build tree.
std::string ShippedSettingsFile();
std::string PluginFile();
std::string PluginSourceFile();
// A value of the shipped settings file (the credentials the gateway and the tests expect).
std::string ShippedSetting(const std::string& name);

// Writes a settings file for a shop: the shipped credentials, the gateway's base, the result
// page's address and the source path given. False when it cannot.
bool WriteShopSettings(const std::string& path, const std::string& gatewayBaseUrl,
                       const std::string& resultPageUrl, const std::string& sourceFilePath);

struct ShopOptions {
  static ShopOptions For(std::string gatewayBaseUrl, int workers = 4) {
    ShopOptions options;
    options.gatewayBaseUrl = std::move(gatewayBaseUrl);
    options.workers = workers;
    return options;
  }
  int workers = 4;
  int port = 0;               // 0: a free port
  std::string resultPageUrl;  // empty: this shop's own https://localhost:<port>/prg/CheckoutResult
  std::string gatewayBaseUrl;
};

class CheckoutShop {
 public:
  // Null, with the reason on stderr, when lwhttpd does not come up.
  static std::unique_ptr<CheckoutShop> Start(const ShopOptions& options);
  ~CheckoutShop();  // Stop()
  CheckoutShop(const CheckoutShop&) = delete;
  CheckoutShop& operator=(const CheckoutShop&) = delete;

  int Port() const;
  std::string Url(const std::string& path) const;  // "https://localhost:<port>" + path
  std::string Root() const;
  std::string SourceCopy() const;  // the absolute path of the plug-in's source in the root
  std::string Output() const;      // what lwhttpd printed so far
  void Stop();

 private:
  struct Impl;
  explicit CheckoutShop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace checkouttest
