// The two entry points through a real lwhttpd with webcheckout, against the sandbox gateway:
// the pages byte for byte, what the gateway received, each way the gateway can fail, a blank
// resourcePath, the whole payment, and many first requests at once.
#include <gtest/gtest.h>
#include <lwForm.h>
#include <lwHTTPClient.h>

#include <barrier>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CheckoutShop.h"
#include "SandboxGateway.h"

using namespace checkouttest;

namespace {

// The pages as they must come out, with their markers still in (tests/pages/).
std::string ExpectedPage(const std::string& name) {
  std::ifstream in(std::string(LW_PAGES_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The expected page with each marker put in its place: the test's own replacement, so that
// the plug-in's text rules are checked rather than reused.
std::string Fill(std::string page, const std::vector<std::pair<std::string, std::string>>& markers) {
  for (const auto& [marker, value] : markers) {
    for (size_t at = page.find(marker); at != std::string::npos;
         at = page.find(marker, at + value.size()))
      page.replace(at, marker.size(), value);
  }
  return page;
}

std::string ExpectedOrderForm() {
  return Fill(ExpectedPage("order-form.html"), {{"%prg%", "src/webcheckout.cpp"}});
}

std::string ExpectedWidgetPage(const std::string& gatewayBase, const std::string& resultPage,
                               const std::string& amount, const std::string& currency,
                               const std::string& checkoutId) {
  return Fill(ExpectedPage("payment-widget.html"),
              {{"%baseurl%", gatewayBase}, {"%resultPageUrl%", resultPage}, {"%am%", amount},
               {"%cu%", currency}, {"%id%", checkoutId}});
}

// The checkout id in a widget page's script address.
std::string CheckoutIdIn(const std::string& page) {
  std::smatch match;
  static const std::regex id("paymentWidgets\\.js\\?checkoutId=([^\"]*)\"");
  return std::regex_search(page, match, id) ? match[1].str() : "";
}

struct Answer {
  int status = 0;
  std::string content;
};

// A loaded test machine may keep a first connection waiting; the deadlines leave room for it.
void GiveRoom(lwHTTPClient& client) {
  client.SetConnectTimeout(std::chrono::seconds(30));
  client.SetReadTimeout(std::chrono::seconds(40));
}

Answer Get(const std::string& url) {
  lwHTTPClient client;
  GiveRoom(client);
  auto response = client.Execute(url);
  if (!response) return {-1, client.ErrorMessage()};
  return {response->StatusCode, response->Content};
}

Answer Post(const std::string& url, const Pairs& vars) {
  lwForm form;
  for (const auto& [name, value] : vars) form.SetVar(name, value);
  lwHTTPClient client;
  GiveRoom(client);
  auto response = client.Execute(url, std::nullopt, form);
  if (!response) return {-1, client.ErrorMessage()};
  return {response->StatusCode, response->Content};
}

Pairs Credentials() {
  return {{"authentication.userId", ShippedSetting("gatewayUserId")},
          {"authentication.password", ShippedSetting("gatewayPassword")},
          {"authentication.entityId", ShippedSetting("gatewayEntityId")}};
}

class CheckoutServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TrustSandboxCa();
    gateway = SandboxGateway::Start(ShippedSettingsFile());
    ASSERT_TRUE(gateway);
    shop = CheckoutShop::Start(ShopOptions::For(gateway->BaseUrl()));
    ASSERT_TRUE(shop);
  }
  static void TearDownTestSuite() {
    shop.reset();
    gateway.reset();
  }
  void SetUp() override { ASSERT_TRUE(gateway->Reset()); }
  void TearDown() override {
    // No credential ever shows in what the server printed (its access log and messages).
    EXPECT_EQ(shop->Output().find(ShippedSetting("gatewayPassword")), std::string::npos);
  }

  static std::string ResultPageUrl() { return shop->Url("/prg/CheckoutResult"); }

  // Posts the order form; the widget page, with the id the gateway gave.
  static Answer Order(const std::string& amount, const std::string& currency) {
    return Post(shop->Url("/prg/checkout"), {{"AMT", amount}, {"CUR", currency}});
  }

  static inline std::unique_ptr<SandboxGateway> gateway;
  static inline std::unique_ptr<CheckoutShop> shop;
};

TEST_F(CheckoutServer, OrderFormByteForByteForEveryRefusedInput) {
  const std::string expected = ExpectedOrderForm();
  EXPECT_EQ(Get(shop->Url("/prg/checkout")).content, expected);
  EXPECT_EQ(Get(shop->Url("/prg/CHECKOUT")).content, expected);  // names ignore case
  const Pairs refused[] = {
      {{"AMT", "0"}, {"CUR", "EUR"}},  {{"AMT", "-5"}, {"CUR", "EUR"}},
      {{"AMT", "abc"}, {"CUR", "EUR"}}, {{"AMT", ""}, {"CUR", "EUR"}},
      {{"AMT", " \t"}, {"CUR", "EUR"}}, {{"AMT", "12"}},
      {{"AMT", "12"}, {"CUR", "  "}},
  };
  for (const auto& vars : refused) {
    const Answer answer = Post(shop->Url("/prg/checkout"), vars);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content, expected);
  }
  EXPECT_TRUE(gateway->Received().empty());
}

TEST_F(CheckoutServer, ViewSourceLinkShowsThePluginSource) {
  const Answer answer = Get(shop->Url("/viewsource?src/webcheckout.cpp"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.content.find("lwPluginEntry"), std::string::npos);
}

TEST_F(CheckoutServer, GatewaySeesTheFormVariablesInOrderAndTheWidgetPageFollows) {
  struct Case {
    const char* amt;
    const char* cur;
    const char* amount;   // as the gateway must receive it
    const char* heading;  // the amount in the widget page's heading
  } cases[] = {
      {"12", "CHF", "12", "        12"},
      {" 12.50", "EUR", "12.50", "     12.50"},
      {"12abc", "EUR", "12", "        12"},
      {"12.5", "XYZ", "12.5", "      12.5"},  // a currency the form does not offer passes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amt);
    ASSERT_TRUE(gateway->Reset());
    const Answer answer = Order(c.amt, c.cur);
    ASSERT_EQ(answer.status, 200) << answer.content;
    const std::string id = CheckoutIdIn(answer.content);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
    EXPECT_EQ(answer.content,
              ExpectedWidgetPage(gateway->BaseUrl(), ResultPageUrl(), c.heading, c.cur, id));

    const auto received = gateway->Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/v1/checkouts");
    Pairs expected = Credentials();
    expected.insert(expected.end(), {{"amount", c.amount}, {"currency", c.cur},
                                     {"paymentType", "PA"}});
    EXPECT_EQ(received[0].form, expected);
  }
}

TEST_F(CheckoutServer, ThePaymentFromOrderToResult) {
  const std::string id = CheckoutIdIn(Order("12.50", "CHF").content);
  const std::string location = gateway->Pay(id, "4200000000000000", ResultPageUrl());
  ASSERT_EQ(location.rfind(ResultPageUrl() + "?", 0), 0u) << location;

  const Answer answer = Get(location);
  ASSERT_EQ(answer.status, 200) << answer.content;
  const std::string start = Fill(ExpectedPage("payment-result.html"), {{"%result%</pre></body></html>", ""}});
  EXPECT_EQ(answer.content.rfind(start + "{&quot;id&quot;: &quot;", 0), 0u) << answer.content;
  EXPECT_NE(answer.content.find("Request successfully processed"), std::string::npos);
  EXPECT_NE(answer.content.find("&quot;paymentBrand&quot;: &quot;VISA&quot;,\n"),
            std::string::npos);  // a line feed after each comma

  // The query went to the base followed by the resource path as it came: two slashes.
  const auto received = gateway->Received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().method, "GET");
  EXPECT_EQ(received.back().path, "//v1/checkouts/" + id + "/payment");
  EXPECT_EQ(received.back().query, Credentials());
}

// Every entry-point worker waits on a slow gateway; files and the source viewer, served apart
// from them, answer meanwhile as fast as ever.
TEST_F(CheckoutServer, FilesStayFastWhileEveryWorkerWaitsForTheGateway) {
  ASSERT_TRUE(gateway->Delay("checkouts", 6000));
  std::vector<std::thread> orders;
  std::vector<Answer> answers(4);  // the shop's four workers
  for (std::size_t i = 0; i < answers.size(); ++i) {
    orders.emplace_back([&answers, i] { answers[i] = Order("12", "EUR"); });
  }
  const auto allWaiting = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gateway->Received().size() < answers.size() && std::chrono::steady_clock::now() < allWaiting) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(gateway->Received().size(), answers.size());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Get(shop->Url("/style.css")).status, 200);
    EXPECT_EQ(Get(shop->Url("/viewsource?src/webcheckout.cpp")).status, 200);
  }
  // Twenty fresh HTTPS connections, well before the gateway's first answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
  for (std::thread& order : orders) order.join();
  for (const Answer& answer : answers) EXPECT_EQ(answer.status, 200) << answer.content;
}

TEST_F(CheckoutServer, EachGatewayFailureIsAnsweredAsAnError) {
  struct Case {
    const char* step;
    const char* answer;
    const char* shown;  // what the error page must show of the description
  } cases[] = {
      {"checkouts", "drop", "lwHTTPClient::Execute: read response from"},
      {"checkouts", "error-json", "{&quot;result&quot;: {&quot;code&quot;: &quot;200.300.404&quot;"},
      {"checkouts", "error-json-charset", "HTTP/1.1 400 Bad Request"},
      {"checkouts", "empty", "No content received"},
      {"checkouts", "unexpected", "transaction pending, review"},
      {"payment", "drop", "lwHTTPClient::Execute: read response from"},
      {"payment", "error-json", "sandbox test error"},
      {"payment", "error-json-charset", "HTTP/1.1 400 Bad Request"},
      {"payment", "blank", "No content received"},
      {"payment", "capital", "Request Successfully processed"},
  };
  const std::string resultTarget =
      "/prg/CheckoutResult?resourcePath=%2Fv1%2Fcheckouts%2F" + std::string(32, 'A') + "%2Fpayment";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.answer);
    ASSERT_TRUE(gateway->Reset());
    ASSERT_TRUE(gateway->Answer(c.step, c.answer));
    const bool checkout = std::string(c.step) == "checkouts";
    const Answer answer = checkout ? Order("12", "CHF") : Get(shop->Url(resultTarget));
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.content.find("PayUnity"), std::string::npos) << answer.content;
    EXPECT_NE(answer.content.find(checkout ? "PREPARECHECKOUT" : "CHECKOUTRESULT"),
              std::string::npos);
    EXPECT_NE(answer.content.find(c.shown), std::string::npos) << answer.content;
    EXPECT_EQ(answer.content.find(ShippedSetting("gatewayPassword")), std::string::npos);
    // A post never goes twice. The payment query, a GET, may go once more on a new connection
    // when the kept one it went on is dropped without an answer, as HTTP allows for a request
    // that is safe to repeat.
    const std::size_t received = gateway->Received().size();
    if (checkout) {
      EXPECT_EQ(received, 1u);
    } else {
      EXPECT_GE(received, 1u);
      EXPECT_LE(received, 2u);
    }
  }
}

TEST_F(CheckoutServer, DeclinedCardIsAnsweredAsAnError) {
  const std::string id = CheckoutIdIn(Order("5", "EUR").content);
  const std::string location = gateway->Pay(id, "4111111111111111", ResultPageUrl());
  const Answer answer = Get(location);
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.content.find("transaction declined"), std::string::npos) << answer.content;
}

TEST_F(CheckoutServer, BlankResourcePathShowsTheRequestAsText) {
  const std::string errorStart = Fill(ExpectedPage("payment-result.html"),
                                     {{"<!--e-->", "(ERROR)"}, {"%result%</pre></body></html>", ""}});
  struct Case {
    const char* target;
    const char* shown;  // the request line's target as the page shows it, escaped
  } cases[] = {
      {"/prg/CheckoutResult", "/prg/CheckoutResult"},
      {"/prg/CheckoutResult?resourcePath=%20%0D%0A", "/prg/CheckoutResult?resourcePath=%20%0D%0A"},
      {"/prg/CheckoutResult?x=%3Cb%3E&resourcePath=", "/prg/CheckoutResult?x=%3Cb%3E&amp;resourcePath="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Answer answer = Get(shop->Url(c.target));
    EXPECT_EQ(answer.status, 200);
    // The library's client and lwhttpd agree on HTTP/2 (ALPN): the request line says so.
    EXPECT_EQ(answer.content.rfind(errorStart + "GET " + c.shown + " HTTP/2.0\r\nhost: localhost:", 0), 0u)
        << answer.content;
    EXPECT_EQ(answer.content.find("<b>"), std::string::npos);
    EXPECT_NE(answer.content.find("</pre></body></html>"), std::string::npos);
  }
  EXPECT_TRUE(gateway->Received().empty());
}

TEST(CheckoutServerFresh, ConcurrentFirstRequestsAllGetTheCompletePage) {
  TrustSandboxCa();
  auto gateway = SandboxGateway::Start(ShippedSettingsFile());
  ASSERT_TRUE(gateway);
  auto shop = CheckoutShop::Start(ShopOptions::For(gateway->BaseUrl(), 8));
  ASSERT_TRUE(shop);

  constexpr int kClients = 24;
  std::vector<Answer> forms(kClients), widgets(kClients), results(kClients);
  std::barrier start(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      start.arrive_and_wait();
      // A third each start with the order form, the widget page and the result page.
      const std::string form = shop->Url("/prg/checkout"), result = shop->Url("/prg/CheckoutResult");
      if (i % 3 == 0) forms[i] = Get(form);
      if (i % 3 == 2) results[i] = Get(result);
      widgets[i] = Post(form, {{"AMT", "7"}, {"CUR", "GBP"}});
      if (i % 3 != 0) forms[i] = Get(form);
      if (i % 3 != 2) results[i] = Get(result);
    });
  }
  for (auto& client : clients) client.join();
  SCOPED_TRACE("lwhttpd:\n" + shop->Output() + "\ngateway:\n" + gateway->Output());

  const std::string resultPage = shop->Url("/prg/CheckoutResult");
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(forms[i].content, ExpectedOrderForm());
    const std::string id = CheckoutIdIn(widgets[i].content);
    EXPECT_EQ(widgets[i].content,
              ExpectedWidgetPage(gateway->BaseUrl(), resultPage, "         7", "GBP", id));
    // The blank-resourcePath page shows the request, which is the same for every client.
    EXPECT_EQ(results[i].content, results[0].content);
  }
  EXPECT_NE(results[0].content.find("Payment result: (ERROR)</h1><br><pre class=green>GET "),
            std::string::npos);
  EXPECT_NE(results[0].content.find("</pre></body></html>"), std::string::npos);
}

}  // namespace
