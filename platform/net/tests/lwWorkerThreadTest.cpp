// The worker thread object: request variables, the request text, and the error handling a
// plug-in reaches through it.
#include "lwWorkerThread.h"

#include <gtest/gtest.h>

#include "lwRequestEnded.h"

namespace {

// Checks how a request is parsed into variables, written back as text and ended by an error, with
// no server running. Requests come from one helper, which makes a POST of any that has a body and
// a GET of the rest, and adds a Content-Type only when one is given. The worker keeps the response
// and the raised error, so the error tests can read them back. What follows RaiseError depends on
// the handler: the standard one throws, one that returns lets the caller go on. The current worker
// is shared state that nested scope objects set and restore.
lwServerRequest Request(std::string target, std::string body = {}, std::string type = {}) {
  lwServerRequest request;
  request.Method = body.empty() ? "GET" : "POST";
  request.Target = std::move(target);
  request.Headers = {{"Host", "shop.test"}};
  if (!type.empty()) request.Headers.emplace_back("Content-Type", type);
  request.Body = std::move(body);
  return request;
}

constexpr const char* kForm = "application/x-www-form-urlencoded";

TEST(lwWorkerThread, GetVarDecodesQueryAndForm) {
  struct Case {
    const char* target;
    const char* body;
    const char* type;
    const char* name;
    // nullopt means that the variable is absent, an empty string that it is there without a value.
    std::optional<std::string> want;
    const char* why;
  } cases[] = {
      {"/prg/x?AMT=12.50&CUR=CHF", "", "", "CUR", "CHF", "query variable"},
      {"/prg/x?a=1+2%2B3%20", "", "", "a", "1 2+3 ", "plus is a space, escapes decoded"},
      {"/prg/x?a=%zz%4", "", "", "a", "%zz%4", "broken escapes stay"},
      {"/prg/x?a=&b", "", "", "b", "", "bare name is empty"},
      {"/prg/x?a=", "", "", "a", "", "empty value"},
      {"/prg/x?amt=1", "", "", "AMT", std::nullopt, "names are exact"},
      {"/prg/x", "", "", "AMT", std::nullopt, "absent"},
      {"/prg/x?a=1&a=2", "", "", "a", "1", "first occurrence wins"},
      {"/prg/x", "AMT=7&CUR=EUR", kForm, "AMT", "7", "form body"},
      {"/prg/x", "AMT=7", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "AMT", "7",
       "media type ignores case and parameters"},
      {"/prg/x?AMT=1", "AMT=2", kForm, "AMT", "2", "the body wins over the query"},
      {"/prg/x?CUR=USD", "AMT=2", kForm, "CUR", "USD", "query still read with a body"},
      {"/prg/x", "AMT=2", "text/plain", "AMT", std::nullopt, "other bodies are not variables"},
      {"/prg/x?r=%2Fv1%2Fcheckouts%2Fab%2Fpayment", "", "", "r", "/v1/checkouts/ab/payment", "a path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    lwWorkerThread worker(Request(c.target, c.body, c.type));
    EXPECT_EQ(worker.GetVar(c.name), c.want);
  }
}

TEST(lwWorkerThread, AsStringIsTheRequestAsReceived) {
  lwServerRequest request = Request("/prg/x?a=<b>", "AMT=1", kForm);
  EXPECT_EQ(request.AsString(),
            "POST /prg/x?a=<b> HTTP/1.1\r\nHost: shop.test\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n\r\nAMT=1");
  EXPECT_EQ(request.Path(), "/prg/x");
  EXPECT_EQ(request.Query(), "a=<b>");
  // The header was stored as Content-Type, so the lookup ignores case.
  EXPECT_EQ(request.Header("content-type"), kForm);
}

TEST(lwWorkerThread, StandardHandlerAnswers500AndEndsTheRequest) {
  lwWorkerThread worker(Request("/prg/x"));
  worker.HTTPResponse.Content = "half a page";
  lwErrorObject error{"Pay<Unity>", 42, "a \"quoted\" & <b>bold</b> text", "CHECK'OUT", 2, 0};
  // The throw ends the request, so the response and the error are read from the worker afterwards.
  EXPECT_THROW(worker.RaiseError(error), lwRequestEnded);
  EXPECT_EQ(worker.HTTPResponse.StatusCode, 500);
  const std::string& page = worker.HTTPResponse.Content;
  EXPECT_EQ(page.find("half a page"), std::string::npos);
  EXPECT_NE(page.find("Pay&lt;Unity&gt;"), std::string::npos);
  EXPECT_NE(page.find(">42<"), std::string::npos);
  EXPECT_NE(page.find("a &quot;quoted&quot; &amp; &lt;b&gt;bold&lt;/b&gt; text"), std::string::npos);
  EXPECT_NE(page.find("CHECK&#39;OUT"), std::string::npos);
  // The page may use no b tag of its own, or this check would fail.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  ASSERT_TRUE(worker.RaisedError());
  EXPECT_EQ(worker.RaisedError()->subCode, 42);
}

TEST(lwWorkerThread, TestHandlerThatReturnsHandsControlBack) {
  lwWorkerThread worker(Request("/prg/x"));
  std::vector<lwErrorObject> seen;
  // Replaces the standard handler. As it returns, RaiseError returns too and leaves the status at
  // 200.
  worker.ErrorHandler = [&seen](const lwErrorObject& error) { seen.push_back(error); };
  worker.RaiseError({"PayUnity", 0, "first", "PREPARECHECKOUT", 2, 5});
  worker.RaiseError({"PayUnity", 3, "second", "CHECKOUTRESULT", 2, 0});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].osCode, 5);
  EXPECT_EQ(seen[1].description, "second");
  EXPECT_EQ(worker.HTTPResponse.StatusCode, 200);
}

TEST(lwWorkerThread, ScopeMakesTheWorkerCurrentAndRestoresThePrevious) {
  EXPECT_EQ(lwCurrentWorker(), nullptr);
  lwWorkerThread outer;
  {
    lwWorkerThread::Scope outerScope(outer);
    lwWorkerThread inner;
    {
      lwWorkerThread::Scope innerScope(inner);
      EXPECT_EQ(lwCurrentWorker(), &inner);
    }
    // The inner scope's destructor put back the outer worker, not nullptr.
    EXPECT_EQ(lwCurrentWorker(), &outer);
  }
  EXPECT_EQ(lwCurrentWorker(), nullptr);
}

}  // namespace
