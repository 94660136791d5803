// The checkout through the sandbox's nginx balancer in front of two lwhttpd processes, one of
// which is stopped between the order form and the result page. Nothing of the checkout lives
// in a process (the id travels with the browser), so the other one finishes it.
#include <gtest/gtest.h>
#include <lwForm.h>
#include <lwHTTPClient.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "CheckoutShop.h"
#include "SandboxGateway.h"
#include "lwPeerProcess.h"
#include "lwTestKit.h"

using namespace checkouttest;

namespace {

// The access log is written by a thread of its own, just after the answer: a line may come a
// moment later than the answer it records.
bool Logged(const CheckoutShop& shop, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shop.Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

constexpr int kBalancerAttempts = 3;  // the balancer's port is chosen before it binds it

std::unique_ptr<lwHTTPResponse> Get(const std::string& url) {
  lwHTTPClient client;
  return client.Execute(url);
}

TEST(CheckoutBalancer, CheckoutCompletesWhileOneServerIsStopped) {
  TrustSandboxCa();
  auto gateway = SandboxGateway::Start(ShippedSettingsFile());
  ASSERT_TRUE(gateway);

  // The widget sends the browser to the balancer, whose port the shops' settings name first.
  std::unique_ptr<CheckoutShop> one, two;
  std::unique_ptr<lwtest::PeerProcess> balancer;
  int port = 0;
  for (int attempt = 0; attempt < kBalancerAttempts && !balancer; ++attempt) {
    port = lwtest::FreePort();
    ShopOptions options = ShopOptions::For(gateway->BaseUrl(), 2);
    options.resultPageUrl = "https://localhost:" + std::to_string(port) + "/prg/CheckoutResult";
    one = CheckoutShop::Start(options);
    two = CheckoutShop::Start(options);
    ASSERT_TRUE(one && two);
    balancer = lwtest::PeerProcess::Start(
        "balancer",
        {"/usr/bin/python3", lwtest::SourceDir() + "/sandbox/run-balancer", "--backend-tls",
         "--backend", "127.0.0.1:" + std::to_string(one->Port()), "--backend",
         "127.0.0.1:" + std::to_string(two->Port()), "--https-port", std::to_string(port),
         "--cert-dir", std::filesystem::path(lwtest::CaFile()).parent_path().string()});
  }
  ASSERT_TRUE(balancer);
  const std::string shop = "https://localhost:" + std::to_string(port);

  auto form = Get(shop + "/prg/checkout");
  ASSERT_TRUE(form);
  EXPECT_NE(form->Content.find("<title>checkout_1</title>"), std::string::npos);

  lwForm order;
  order.SetVar("AMT", "12.50");
  order.SetVar("CUR", "CHF");
  lwHTTPClient client;
  auto widget = client.Execute(shop + "/prg/checkout", std::nullopt, order);
  ASSERT_TRUE(widget);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(widget->Content, match,
                                std::regex("checkoutId=([0-9A-F]{32})\"")))
      << widget->Content;
  EXPECT_NE(widget->Content.find("<form action=\"" + shop + "/prg/CheckoutResult\""),
            std::string::npos);

  // Both processes have served by now (round robin); one goes away before the result page.
  EXPECT_TRUE(Logged(*one, "/prg/checkout")) << one->Output();
  EXPECT_TRUE(Logged(*two, "/prg/checkout")) << two->Output();
  one->Stop();

  const std::string location = gateway->Pay(match[1].str(), "4200000000000000",
                                            shop + "/prg/CheckoutResult");
  ASSERT_EQ(location.rfind(shop + "/prg/CheckoutResult?", 0), 0u) << location;
  for (int i = 0; i < 2; ++i) {  // whichever backend nginx tries first
    auto result = Get(location);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->StatusCode, 200);
    EXPECT_NE(result->Content.find("successfully processed"), std::string::npos)
        << result->Content;
  }
  EXPECT_TRUE(Logged(*two, "/prg/CheckoutResult")) << two->Output();
}

}  // namespace
