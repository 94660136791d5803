// The whole checkout in a real browser (tests/browser/checkout.mjs: chromium driven by
// playwright-core) against lwhttpd with webcheckout and the sandbox gateway. The screenshots of
// the three pages stay in the build folder (webcheckout/screenshots).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CheckoutShop.h"
#include "SandboxGateway.h"
#include "lwProgramRun.h"
#include "lwTestKitPaths.h"

using namespace checkouttest;

namespace {

TEST(CheckoutBrowser, FromOrderFormThroughWidgetToResult) {
  TrustSandboxCa();
  auto gateway = SandboxGateway::Start(ShippedSettingsFile());
  ASSERT_TRUE(gateway);
  auto shop = CheckoutShop::Start(ShopOptions::For(gateway->BaseUrl()));
  ASSERT_TRUE(shop);
  ASSERT_TRUE(std::filesystem::exists(LW_BROWSER_TEST_DIR "/node_modules/playwright-core"))
      << "run ./dev build (it runs npm ci in webcheckout/tests/browser)";

  const std::string shots = LW_SCREENSHOT_DIR;
  for (const char* name : {"1-order-form.png", "2-payment-widget.png", "3-payment-result.png"})
    std::filesystem::remove(shots + "/" + name);
  const auto run = lwtest::RunProgram(
      {"node", LW_BROWSER_TEST_DIR "/checkout.mjs", shop->Url(""),
       lwtest::CertDir() + "/server.pem", shots},
      "", {}, std::chrono::seconds(60));
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err << "\nlwhttpd:\n"
                               << shop->Output() << "\ngateway:\n"
                               << gateway->Output();
  for (const char* name : {"1-order-form.png", "2-payment-widget.png", "3-payment-result.png"})
    EXPECT_TRUE(std::filesystem::exists(shots + "/" + name)) << name;
}

}  // namespace
