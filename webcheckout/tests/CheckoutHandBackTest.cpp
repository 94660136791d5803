// The plug-in loaded into the test process, its entry points called on a worker object whose
// error handler records each error object and hands control back. So the fields of every
// raised error are seen as the handler gets them, and the paths after a handed-back error run.
// The gateway is the sandbox gateway, told how to fail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lwPlugin.h>
#include <lwServerOptions.h>
#include <lwSettingsFile.h>
#include <lwWebServer.h>
#include <lwWorkerThread.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CheckoutShop.h"
#include "SandboxGateway.h"
#include "lwTempDir.h"

using namespace checkouttest;

namespace {

// The suite shares one gateway, one server object and one loaded plug-in through the static
// members, while everything a single test records lives in the fixture object itself. Tests go
// through Call, which builds a fresh worker for each request, or build a worker themselves when
// they need headers of their own.
class CheckoutHandBack : public ::testing::Test {
 protected:
  // The order matters: the settings need the gateway's address, configure needs the settings, and
  // load comes after configure. A failed ASSERT leaves this function at once, so later members can
  // still be null when the suite is torn down.
  static void SetUpTestSuite() {
    TrustSandboxCa();
    dir = std::make_unique<lwtest::TempDir>("handback-");
    gateway = SandboxGateway::Start(ShippedSettingsFile());
    ASSERT_TRUE(gateway);
    const std::string settings = dir->File("webcheckout.settings");
    // CHECKOUTRESULT is called directly in this suite, so nothing has to listen on port 1; the
    // address only fills the setting.
    ASSERT_TRUE(WriteShopSettings(settings, gateway->BaseUrl(),
                                  "https://localhost:1/prg/CheckoutResult",
                                  dir->File("webcheckout.cpp")));

    // RTLD_NOW resolves the plug-in's undefined functions here, so a missing one fails with the
    // text of dlerror instead of in the middle of a test.
    plugin = dlopen(PluginFile().c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto entry = reinterpret_cast<lwPluginEntryFunction>(dlsym(plugin, LW_PLUGIN_ENTRY_SYMBOL));
    ASSERT_NE(entry, nullptr);
    table = entry();
    // The version is checked before any function of the table is called, because the layout is
    // only known to match when the versions are equal.
    ASSERT_EQ(table->version, LW_PLUGIN_TABLE_VERSION);

    lwSettingsFile file;
    ASSERT_TRUE(file.Read(settings, {})) << file.ErrorMessage();
    std::vector<lwPluginSetting> pairs;
    // The pairs hold bare pointers, so the strings behind them must stay alive until configure has
    // returned.
    for (const auto& [name, value] : file.Pairs()) pairs.push_back({name.c_str(), value.c_str()});
    char error[256] = "";
    ASSERT_EQ(table->configure(pairs.data(), pairs.size(), error, sizeof error), 0) << error;

    // Unloading before any load has made a context does nothing and raises nothing.
    table->unload();
    table->load();

    lwServerOptions options;
    options.root = dir->Path();
    server = std::make_unique<lwWebServer>(options);
  }

  // The table is null if the setup stopped before the plug-in's entry function ran. The plug-in is
  // unloaded while the server and gateway still exist, and the directory, which is the server's
  // root, goes last.
  static void TearDownTestSuite() {
    if (table) table->unload();
    server.reset();
    gateway.reset();
    dir.reset();
    // The plug-in stays loaded: its templates and context live as long as the process.
  }

  // The gateway outlives each test, so its record of requests must be emptied for the checks on
  // Received() to count only the test's own.
  void SetUp() override { ASSERT_TRUE(gateway->Reset()); }

  // Walks the table up to the entry with a null name. The comparison respects case, so names are
  // given in capitals as the table has them; Call uses the result at once, so the name must be in
  // the table.
  static lwPluginProc EntryPoint(const char* name) {
    for (const lwPluginEntryPoint* e = table->entryPoints; e->name; ++e) {
      if (std::strcmp(e->name, name) == 0) return e->proc;
    }
    return nullptr;
  }

  // Runs an entry point for one request; the errors raised are recorded, control comes back.
  std::string Call(const char* entryPoint, const std::string& method, const std::string& target,
                   const std::string& form = "") {
    lwServerRequest request;
    request.Method = method;
    request.Target = target;
    // The form must already be URL-encoded. An empty one gives a request with neither a body nor a
    // Content-Type.
    if (!form.empty()) {
      request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
      request.Body = form;
    }
    lwWorkerThread worker(request, server.get());
    // The handler returns normally, which is what lets the entry point carry on after an error. It
    // only appends, so a test with several calls clears the list between them.
    worker.ErrorHandler = [this](const lwErrorObject& error) { raised.push_back(error); };
    // The entry point takes no arguments; the scope ties it to this worker and must last until the
    // call is over.
    lwWorkerThread::Scope scope(worker);
    EntryPoint(entryPoint)();
    return worker.HTTPResponse.Content;
  }

  // Empty at the start of each test, since GoogleTest makes a new fixture object for each one.
  std::vector<lwErrorObject> raised;

  static inline std::unique_ptr<lwtest::TempDir> dir;
  static inline std::unique_ptr<SandboxGateway> gateway;
  static inline std::unique_ptr<lwWebServer> server;
  static inline void* plugin = nullptr;
  static inline const lwPluginTable* table = nullptr;
};

struct FailureCase {
  const char* answer;            // how the gateway is told to answer
  const char* description;       // the description raised: exact, or the start of it
  bool exact;
};

// Both entry points are run through this same table. The transport failures match by their start
// only, because the port that follows "localhost:" changes from run to run.
const FailureCase kFailures[] = {
    {"drop", "lwHTTPClient::Execute: read response from localhost:", false},  // test 1
    {"garbage", "lwHTTPClient::Execute: read response from localhost:", false},
    {"error-json", R"({"result": {"code": "200.300.404", "description": "sandbox test error"})",
     false},                                                                 // test 2, JSON
    {"error-json-charset", "HTTP/1.1 400 Bad Request", true},               // test 2, status line
    {"error-html", "HTTP/1.1 500 Internal Server Error", true},
    {"empty", "No content received", true},                                  // test 3
    {"blank", "No content received", true},
    {"unexpected", R"({"result": {"code": "000.400.000")", false},          // test 4
    {"capital", R"({"result": {"code": "000.100.110")", false},
};

// The ASSERT on the count leaves only this helper, so the calling test still goes on to check its
// page.
void ExpectRaised(const std::vector<lwErrorObject>& raised, const FailureCase& c,
                  const char* operation) {
  ASSERT_EQ(raised.size(), 1u);
  const lwErrorObject& error = raised[0];
  EXPECT_EQ(error.subSystem, "PayUnity");
  EXPECT_EQ(error.operation, operation);
  EXPECT_EQ(error.severity, 2);
  // The answers are C strings; wrapping them in std::string compares the text and not the
  // pointers. In these two cases no usable response arrived, while in the others the gateway
  // answered and the sub-code stays 0.
  if (std::string(c.answer) == "drop" || std::string(c.answer) == "garbage") {
    EXPECT_NE(error.subCode, 0);  // the client's ErrorCode
  } else {
    EXPECT_EQ(error.subCode, 0);
  }
  if (c.exact) {
    EXPECT_EQ(error.description, c.description);
  } else {
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(error.description.rfind(c.description, 0), 0u) << error.description;
  }
  EXPECT_EQ(error.description.find(ShippedSetting("gatewayPassword")), std::string::npos);
}

TEST_F(CheckoutHandBack, CheckoutFailuresRaiseAndThenShowTheWidgetWithoutId) {
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.answer);
    raised.clear();
    ASSERT_TRUE(gateway->Answer("checkouts", c.answer));
    const std::string page = Call("CHECKOUT", "POST", "/prg/checkout", "AMT=12&CUR=CHF");
    ExpectRaised(raised, c, "PREPARECHECKOUT");
    EXPECT_NE(page.find("v1/paymentWidgets.js?checkoutId=\"></script>"), std::string::npos);
    // The amount is right-aligned in ten columns: "12" gets eight spaces of padding after the one
    // that follows the colon.
    EXPECT_NE(page.find("<h1>Checkout Amount:         12 CHF</h1>"), std::string::npos);
  }
}

TEST_F(CheckoutHandBack, SuccessWithoutAnIdIsNoError) {
  ASSERT_TRUE(gateway->Answer("checkouts", "no-id"));
  const std::string page = Call("CHECKOUT", "POST", "/prg/checkout", "AMT=1&CUR=EUR");
  // The page looks the same as after a failure, with an empty id, so only the empty list tells the
  // two apart.
  EXPECT_TRUE(raised.empty());
  EXPECT_NE(page.find("checkoutId=\"></script>"), std::string::npos);
}

TEST_F(CheckoutHandBack, ResultFailuresRaiseAndThenShowWhatCame) {
  // The path decodes to /v1/checkouts/, 32 times A, /payment, which has the shape of a real id. No
  // such checkout needs to exist, because the gateway is told what to answer.
  const std::string target = "/prg/CheckoutResult?resourcePath=%2Fv1%2Fcheckouts%2F" +
                             std::string(32, 'A') + "%2Fpayment";
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.answer);
    raised.clear();
    ASSERT_TRUE(gateway->Answer("payment", c.answer));
    const std::string page = Call("CHECKOUTRESULT", "GET", target);
    ExpectRaised(raised, c, "CHECKOUTRESULT");
    if (std::string(c.answer) == "drop" || std::string(c.answer) == "garbage") {
      // No answer to show: the error page names the failure instead.
      EXPECT_NE(page.find("Payment result: (ERROR)</h1><br><pre class=green>lwHTTPClient::"),
                std::string::npos);
    } else {
      // The marker stays in the heading although an error was raised: (ERROR) appears only where
      // there is no answer to show.
      EXPECT_NE(page.find("Payment result: <!--e--></h1>"), std::string::npos);  // step 11
    }
  }
}

TEST_F(CheckoutHandBack, BlankResourcePathShowsTheWholeRequestEscaped) {
  lwServerRequest request;
  request.Target = "/prg/CheckoutResult?resourcePath=%20";
  request.Headers = {{"Host", "shop"}, {"User-Agent", "<b>\"bold\" & more</b>"}};
  lwWorkerThread worker(request, server.get());
  lwWorkerThread::Scope scope(worker);
  EntryPoint("CHECKOUTRESULT")();
  EXPECT_EQ(worker.HTTPResponse.Content,
            "<!doctype html><html><head><link rel=stylesheet type=text/css href=/style.css>"
            "<meta name=viewport content=\"width=device-width, initial-scale=1, "
            "user-scalable=no\"></head><body style=\"padding-left:8px;\"}><h1 style=\"color:#900; "
            "margin:0\">Payment result: (ERROR)</h1><br><pre class=green>"
            "GET /prg/CheckoutResult?resourcePath=%20 HTTP/1.1\r\nHost: shop\r\n"
            "User-Agent: &lt;b&gt;&quot;bold&quot; &amp; more&lt;/b&gt;\r\n\r\n</pre></body></html>");
  EXPECT_TRUE(gateway->Received().empty());
}

// What a hostile gateway or a hostile resourcePath can do with the credentials: echo them
// back into a page, put its own ahead of the shop's, or answer without end.
TEST_F(CheckoutHandBack, NoCredentialLeavesForAPageAndNoneComesFromTheBrowser) {
  const std::vector<std::string> credentials = {ShippedSetting("gatewayUserId"), ShippedSetting("gatewayPassword"),
                                                ShippedSetting("gatewayEntityId")};
  auto expectMasked = [&](const std::string& text) {
    for (const std::string& credential : credentials) {
      EXPECT_EQ(text.find(credential), std::string::npos) << text;
    }
    EXPECT_NE(text.find("***"), std::string::npos) << text;
  };
  const std::string resultTarget = "/prg/CheckoutResult?resourcePath=%2Fv1%2Fcheckouts%2F" +
                                   std::string(32, 'A') + "%2Fpayment";
  ASSERT_TRUE(gateway->Answer("all", "echo"));
  Call("CHECKOUT", "POST", "/prg/checkout", "AMT=12&CUR=CHF");
  ASSERT_EQ(raised.size(), 1u);
  expectMasked(raised[0].description);
  raised.clear();
  expectMasked(Call("CHECKOUTRESULT", "GET", resultTarget));
  ASSERT_EQ(raised.size(), 1u);
  expectMasked(raised[0].description);

  // An answer far beyond any checkout's is refused, not held.
  raised.clear();
  ASSERT_TRUE(gateway->Answer("all", "huge"));
  Call("CHECKOUTRESULT", "GET", resultTarget);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_NE(raised[0].subCode, 0);

  // A resourcePath with credentials of its own never reaches the gateway.
  ASSERT_TRUE(gateway->Reset());
  for (const char* path : {"%2Fv1%2Fx%3Fauthentication.userId%3Dmine", "/v1/x?AUTHENTICATION%2EentityId=mine"}) {
    raised.clear();
    Call("CHECKOUTRESULT", "GET", std::string("/prg/CheckoutResult?resourcePath=") + path);
    ASSERT_EQ(raised.size(), 1u) << path;
    EXPECT_EQ(raised[0].description, "the resourcePath carries authentication parameters");
  }
  EXPECT_TRUE(gateway->Received().empty());
  // The shop's credentials come first; the resourcePath's own query follows them.
  Call("CHECKOUTRESULT", "GET", resultTarget + "%3Fextra%3D1");
  const auto received = gateway->Received();
  ASSERT_EQ(received.size(), 1u);
  ASSERT_EQ(received[0].query.size(), 4u);
  EXPECT_EQ(received[0].query[0].first, "authentication.userId");
  EXPECT_EQ(received[0].query[3], (std::pair<std::string, std::string>{"extra", "1"}));

  // The request shown for a blank resourcePath shows only harmless fields as they came; every
  // other field's value and the body, which a script on the page could read, are masked.
  lwServerRequest request;
  request.Method = "POST";
  request.Target = "/prg/CheckoutResult";
  request.Headers = {{"Host", "shop"},
                     {"Cookie", "session=s3cret"},
                     {"authorization", "Basic dXNlcjpwdw=="},
                     {"Proxy-Authorization", "Basic cHJveHk6cHc="},
                     {"X-Api-Key", "k3y-value"},
                     {"Accept", "text/html"},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.Body = "card=4111111111111111&cvv=123";
  lwWorkerThread worker(request, server.get());
  lwWorkerThread::Scope scope(worker);
  EntryPoint("CHECKOUTRESULT")();
  const std::string& page = worker.HTTPResponse.Content;
  for (const char* secret : {"s3cret", "dXNlcjpwdw", "cHJveHk6cHc", "k3y-value", "4111111111111111", "cvv"}) {
    EXPECT_EQ(page.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(page.find("POST /prg/CheckoutResult HTTP/1.1\r\nHost: shop\r\nCookie: ***\r\nauthorization: ***\r\n"
                      "Proxy-Authorization: ***\r\nX-Api-Key: ***\r\nAccept: text/html\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n\r\n***"),
            std::string::npos)
      << page;
}

TEST_F(CheckoutHandBack, RefusedInputNeverReachesTheGateway) {
  // The cases are no form at all, amounts that are zero, negative, not a number or blank (%20%09
  // is a space and a tab), and a currency that is missing or blank.
  for (const char* form : {"", "AMT=0&CUR=EUR", "AMT=-5&CUR=EUR", "AMT=abc&CUR=EUR",
                           "AMT=%20%09&CUR=EUR", "AMT=12", "AMT=12&CUR=%20"}) {
    SCOPED_TRACE(form);
    const std::string page = Call("CHECKOUT", "POST", "/prg/checkout", form);
    EXPECT_NE(page.find("<title>checkout_1</title>"), std::string::npos);
  }
  // Nothing is reset inside the loop, so these two checks cover all the forms together.
  EXPECT_TRUE(gateway->Received().empty());
  EXPECT_TRUE(raised.empty());
}

TEST_F(CheckoutHandBack, SettingsThatCannotWorkAreRefusedWithoutShowingCredentials) {
  const std::string password = ShippedSetting("gatewayPassword");
  // The first case lacks every setting and the base address is the one named. The second supplies
  // it, so the refusal moves on to resultPageUrl with a password present that the message must not
  // repeat.
  struct Case {
    std::vector<lwPluginSetting> pairs;
    const char* reason;
  } cases[] = {
      {{}, "gatewayBaseUrl"},
      {{{"gatewayBaseUrl", "https://localhost:1/"}, {"gatewayPassword", password.c_str()}},
       "resultPageUrl"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reason);
    char error[256] = "";
    EXPECT_NE(table->configure(c.pairs.data(), c.pairs.size(), error, sizeof error), 0);
    EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
    EXPECT_EQ(std::string(error).find(password), std::string::npos);
  }
}

}  // namespace
