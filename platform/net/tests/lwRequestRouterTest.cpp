// What the server answers, as a function from request to response (no socket): the source
// viewer and static files confined to the root, entry points of a plug-in, and error pages.
#include "lwRequestRouter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "lwHTMLText.h"
#include "lwPluginLoader.h"
#include "lwRootFolder.h"
#include "lwTempDir.h"
#include "lwWebServer.h"

namespace fs = std::filesystem;
using lw::detail::PluginLoader;
using lw::detail::RequestRouter;
using lw::detail::RootFolder;
using lw::detail::RouteResult;

// The test plug-in's table, compiled into this test (lwTestPlugin.cpp).
extern "C" const lwPluginTable* lwPluginEntry(void);

namespace {

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line runs. An existing file is replaced, and a failure to open goes unreported.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// A root with a page, a folder and links, and a secret beside the root.
class RouterTest : public ::testing::Test {
 protected:
  // Runs once for all tests of the fixture, which then share one tree, one server and one set of
  // plug-ins. A test that changes any of these must put it back.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<lwtest::TempDir>("lwRequestRouterTest-");
    ASSERT_FALSE(folder_->Path().empty());
    base_ = folder_->Path();
    fs::create_directories(base_ / "www/sub");
    fs::create_directories(base_ / "outside");
    Write(base_ / "www/style.css", "body { color: <red>; }");
    Write(base_ / "www/index.html", "<p>home</p>");
    Write(base_ / "www/sub/page.html", "<p>sub</p>");
    Write(base_ / "outside/secret.txt", "secret");
    // Three links: two lead out of www, to a file and to a folder, and one stays in. The target of
    // link-in is relative, so it is resolved from www, where the link lies.
    fs::create_symlink(base_ / "outside/secret.txt", base_ / "www/link-out");
    fs::create_directory_symlink(base_ / "outside", base_ / "www/linkdir-out");
    fs::create_symlink("sub/page.html", base_ / "www/link-in");
    // The greeting set here is what the /prg/hello answers are expected to begin with.
    Write(base_ / "test.settings", "greeting = hi there\n");

    root_ = new RootFolder((base_ / "www").string());
    lwServerOptions options;
    options.root = (base_ / "www").string();
    server_ = new lwWebServer(options);
    plugins_ = new PluginLoader();
    std::string error;
    ASSERT_TRUE(plugins_->Register(lwPluginEntry(), "testplugin", (base_ / "test.settings").string(), error))
        << error;
    ASSERT_TRUE(plugins_->LoadAll(server_, error)) << error;
  }

  // Plug-ins are unloaded while the server they were loaded with still exists, so UnloadAll must
  // come before both deletes. The folder goes last, after everything that was given paths into it.
  static void TearDownTestSuite() {
    plugins_->UnloadAll(server_);
    delete plugins_;
    delete server_;
    delete root_;
    folder_.reset();
  }

  // Routes one request without a socket. Each call builds its own router over the shared root,
  // plug-ins and server, so a test can call it repeatedly. A body that is not empty is labelled as
  // a form, which is how "AMT=3+4" reaches an entry point as a parameter.
  static RouteResult Route(std::string target, std::string method = "GET", std::string body = {}) {
    lwServerRequest request;
    request.Method = std::move(method);
    request.Target = std::move(target);
    request.Body = std::move(body);
    if (!request.Body.empty()) request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    RequestRouter router(*root_, *plugins_, server_);
    // Set before Route runs, so that a failure during routing lands in reports_.
    router.reportFailure = [](const std::string& report) { reports_.push_back(report); };
    return router.Route(request);
  }

  static inline std::unique_ptr<lwtest::TempDir> folder_;
  static inline fs::path base_;
  // Owned by the fixture: made in SetUpTestSuite, deleted in TearDownTestSuite.
  static inline RootFolder* root_ = nullptr;
  static inline lwWebServer* server_ = nullptr;
  static inline PluginLoader* plugins_ = nullptr;
  // Collects over all tests, so a test that counts reports clears it first.
  static inline std::vector<std::string> reports_;
};

// The path to show is the whole query, unescaped before it is checked. A path that leads outside
// gets the same 404 as a missing file. The %00 case guards against a decoded zero byte cutting the
// name down to style.css, which does exist.
TEST_F(RouterTest, ViewSourceShowsOnlyFilesInsideTheRoot) {
  struct Case {
    const char* query;
    int status;
  } cases[] = {
      {"style.css", 200},
      {"sub/../style.css", 200},           // ".." that stays inside
      {"link-in", 200},                    // a link that stays inside
      {"sub%2Fpage.html", 200},            // escapes decoded
      {"../outside/secret.txt", 404},      // ".." out
      {"%2E%2E/outside/secret.txt", 404},  // the same, escaped
      {"sub/../../outside/secret.txt", 404},
      {"/etc/passwd", 404},  // absolute
      {"%2Fetc%2Fpasswd", 404},
      {"link-out", 404},                 // a link to a file outside
      {"linkdir-out/secret.txt", 404},   // through a linked folder outside
      {"", 404},
      {"missing.txt", 404},
      {"sub", 404},  // a folder
      {"style.css%00.txt", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    RouteResult result = Route(std::string("/viewsource?") + c.query);
    EXPECT_EQ(result.response.StatusCode, c.status);
    // The refused queries contain "secret.txt" themselves, so this also fails if an error page
    // repeats the requested path.
    EXPECT_EQ(result.response.Content.find("secret"), std::string::npos);
  }
}

// The whole page the source view gives, piece by piece, and how many pieces.
std::pair<std::string, int> PageOf(lw::detail::SourceView& view) {
  std::string page;
  std::string piece;
  int pieces = 0;
  while (view.NextPiece(piece)) {
    EXPECT_FALSE(piece.empty());
    // One byte of the file can grow to six characters, as a quote does in &quot;, so a piece may
    // be six times as long as the bytes read for it.
    EXPECT_LE(piece.size(), 6 * lw::detail::SourceView::kFileBytesPerPiece);
    page += piece;
    ++pieces;
  }
  // Asked after the loop, because a view that broke off would end the loop just as a finished one
  // does.
  EXPECT_FALSE(view.Failed());
  return {page, pieces};
}

TEST_F(RouterTest, ViewSourceEscapesTheFileInPieces) {
  RouteResult result = Route("/viewsource?style.css");
  EXPECT_EQ(result.response.ContentType, "text/html; charset=utf-8");
  ASSERT_NE(result.source, nullptr);
  EXPECT_NE(PageOf(*result.source).first.find("<title>style.css</title>"), std::string::npos);
  EXPECT_EQ(Route("/viewsource?style.css", "POST").response.StatusCode, 405);

  // A file of many pieces, each escaped on its own: the page is the whole file escaped.
  std::string text;
  // Stops a little past five full pieces, which leaves a short sixth. The running number makes
  // every line different, so a piece lost, repeated or out of order would show in the comparison,
  // and each line holds characters that need escaping.
  for (int i = 0; text.size() < 5 * lw::detail::SourceView::kFileBytesPerPiece + 7; ++i) {
    text += "<a href=\"x\">&'" + std::to_string(i) + "\n";
  }
  Write(base_ / "www/big.html", text);
  RouteResult big = Route("/viewsource?big.html");
  ASSERT_NE(big.source, nullptr);
  const auto [page, pieces] = PageOf(*big.source);
  EXPECT_EQ(pieces, 1 + 6 + 1);  // the head, the file's six pieces, the end
  EXPECT_NE(page.find("<pre class=source>" + lw::detail::HtmlEscape(text) + "</pre></body></html>"), std::string::npos);
  // The root is shared with the other tests, so the extra file is taken away again.
  fs::remove(base_ / "www/big.html");
}

// For a static file the router answers with a path in filePath. Refusals and the redirect must
// leave it empty, so that there is nothing to send.
TEST_F(RouterTest, StaticFilesComeFromTheRootOnly) {
  struct Case {
    const char* target;
    int status;
    const char* file;  // expected file under www, or empty
  } cases[] = {
      {"/style.css", 200, "style.css"},
      {"/", 200, "index.html"},
      {"/sub/page.html?x=1", 200, "sub/page.html"},
      {"/link-in", 200, "sub/page.html"},
      {"/../outside/secret.txt", 404, ""},
      {"/%2e%2e/outside/secret.txt", 404, ""},
      {"//etc/passwd", 404, ""},
      {"/link-out", 404, ""},
      {"/linkdir-out/secret.txt", 404, ""},
      {"/sub", 301, ""},   // a folder: to its address with the slash
      {"/sub/", 404, ""},  // which has no index.html
      {"/nothing.css", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RouteResult result = Route(c.target);
    EXPECT_EQ(result.response.StatusCode, c.status);
    if (*c.file) {
      // The expected path is canonical, with links resolved: /link-in must give the path of
      // sub/page.html, not of the link.
      EXPECT_EQ(result.filePath, fs::canonical(base_ / "www" / c.file).string());
    } else {
      EXPECT_TRUE(result.filePath.empty());
    }
  }
  EXPECT_EQ(Route("/style.css").response.ContentType, "text/css; charset=utf-8");
  EXPECT_EQ(Route("/style.css", "POST").response.StatusCode, 405);
  // The slash goes in before the query, which is kept: /sub?a=1 becomes /sub/?a=1. The comparison
  // is exact, so Location must be the only entry in Headers.
  EXPECT_EQ(Route("/sub?a=1").response.Headers,
            (std::vector<std::pair<std::string, std::string>>{{"Location", "/sub/?a=1"}}));
}

// Parameters come from the query of a GET or the form body of a POST, where a plus stands for a
// space: "3+4" arrives as "3 4". An unknown name, or more path after the name, is a 404; a known
// name with a method it does not take is a 405.
TEST_F(RouterTest, EntryPointsByNameIgnoringCase) {
  EXPECT_EQ(Route("/prg/hello?AMT=12.50").response.Content, "hi there|12.50");
  EXPECT_EQ(Route("/prg/HeLLo", "POST", "AMT=3+4").response.Content, "hi there|3 4");
  EXPECT_EQ(Route("/prg/hello").response.ContentType, "text/html; charset=utf-8");
  struct Case {
    const char* target;
    const char* method;
    int status;
  } cases[] = {
      {"/prg/unknown", "GET", 404}, {"/prg/", "GET", 404},       {"/prg/hello/more", "GET", 404},
      {"/prg", "GET", 404},         {"/prg/hello", "DELETE", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Route(c.target, c.method).response.StatusCode, c.status);
  }
}

TEST_F(RouterTest, RaisedErrorObjectGives500WithEscapedFields) {
  RouteResult result = Route("/prg/raise");
  EXPECT_EQ(result.response.StatusCode, 500);
  const std::string& page = result.response.Content;
  EXPECT_NE(page.find("Pay&lt;b&gt;&amp;&quot;Unity&quot;"), std::string::npos);
  EXPECT_NE(page.find("42"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("RAISE&amp;CO"), std::string::npos);
  // The escaped form was found above; the raw tag must not be there as well.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("the handler returned"), std::string::npos);
  ASSERT_TRUE(result.raised);
  // The raised object keeps the raw text, "RAISE&CO", while the page shows "RAISE&amp;CO":
  // escaping belongs to the page only.
  EXPECT_EQ(result.raised->operation, "RAISE&CO");
}

TEST_F(RouterTest, OtherFailuresInsideAPluginGive500) {
  // Earlier tests may have left reports, and exactly one is expected below.
  reports_.clear();
  RouteResult result = Route("/prg/throw");
  EXPECT_EQ(result.response.StatusCode, 500);
  EXPECT_EQ(result.response.Content.find("thrown by"), std::string::npos);  // not shown to clients
  ASSERT_EQ(reports_.size(), 1u);
  // The exception's text goes to the report, the one place it may appear.
  EXPECT_NE(reports_[0].find("thrown by the test plug-in"), std::string::npos);
  EXPECT_EQ(Route("/prg/hello").response.StatusCode, 200);  // and the next request is served
}

// A path need not exist to be given relative to the root, as not-yet-there.cpp shows. link-out
// lies in the root by name but leads outside, so it counts as absent, and so does the root itself.
TEST_F(RouterTest, ParentGivesPathsRelativeToTheRoot) {
  std::string root = (base_ / "www").string();
  struct Case {
    std::string path;
    const char* want;
  } cases[] = {
      {root + "/sub/page.html", "sub/page.html"},
      {root + "/sub/../style.css", "style.css"},
      {root + "/not-yet-there.cpp", "not-yet-there.cpp"},
      {root + "/link-out", "(absent)"},
      {(base_ / "outside/secret.txt").string(), "(absent)"},
      {root, "(absent)"},
      {"", "(absent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Route("/prg/relpath?path=" + c.path).response.Content, c.want);
  }
}

}  // namespace
