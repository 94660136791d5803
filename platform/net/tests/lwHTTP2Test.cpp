// lwHTTPClient over HTTP/2 against real servers (nginx with http2, h2o), and one client shared
// by several threads, over HTTP/2 and over HTTP/1.1 with its pool.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lwClientTestSupport.h"
#include "lwForm.h"
#include "lwHTTPClient.h"
#include "lwHTTPResponse.h"
#include "lwNetError.h"
#include "lwSSLContext.h"
#include "lwTestKit.h"

namespace {

using lwclienttest::TrustingSandbox;

// Both servers start once and serve the whole suite, while each test has a client_ of its own, so
// a setting such as SetHTTP2(false) does not reach the next test.
class lwHTTP2Peers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = lwtest::NginxServer::Start();
    h2o_ = lwtest::H2oServer::Start();
  }
  static void TearDownTestSuite() {
    nginx_.reset();
    h2o_.reset();
  }
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so the tests can use both
    // pointers without checking them.
    ASSERT_NE(nginx_, nullptr) << "nginx did not start";
    ASSERT_NE(h2o_, nullptr) << "h2o did not start";
    client_.SetSSLContext(TrustingSandbox());
  }
  // The address of a path on each HTTP/2 server, by name.
  static std::vector<std::pair<std::string, std::string>> Servers(const char* path) {
    // Http2Url() leads to nginx's listener with HTTP/2; HttpsUrl(), used further down, leads to
    // one without it.
    return {{"nginx", nginx_->Http2Url(path)}, {"h2o", h2o_->Url(path)}};
  }

  lwHTTPClient client_;
  static inline std::unique_ptr<lwtest::NginxServer> nginx_;
  static inline std::unique_ptr<lwtest::H2oServer> h2o_;
};

TEST_F(lwHTTP2Peers, FilesAndStatusesArriveOverHttp2) {
  for (const auto& [name, base] : Servers("")) {
    SCOPED_TRACE(name);
    client_.LogResponse = true;
    const auto index = client_.Execute(base + "/index.html");
    ASSERT_NE(index, nullptr) << client_.ErrorMessage() << " / " << client_.ErrorSource();
    EXPECT_EQ(index->StartLine, "HTTP/2 200");
    EXPECT_EQ(index->Version, "2");
    EXPECT_EQ(index->StatusCode, 200);
    EXPECT_EQ(index->ContentType(), "text/html");
    EXPECT_NE(index->Content.find("Loomwire test page"), std::string::npos);
    // The bytes received take in the head and the framing as well, so they must exceed the body
    // alone.
    EXPECT_GT(index->BytesReceived, int64_t(index->Content.size()));
    // rfind() with position 0 tests for a prefix. On the h2o pass this client has already made
    // four requests to nginx, so the log must begin anew with a call instead of growing.
    EXPECT_EQ(client_.Log().rfind("> GET /index.html HTTP/2\n< HTTP/2 200\n", 0), 0u)
        << client_.Log();

    const auto empty = client_.Execute(base + "/empty.html");
    ASSERT_NE(empty, nullptr) << client_.ErrorMessage();
    EXPECT_EQ(empty->Content, "");
    EXPECT_EQ(empty->ContentLength(), 0);

    const auto big = client_.Execute(base + "/big.bin");
    ASSERT_NE(big, nullptr) << client_.ErrorMessage();
    EXPECT_EQ(big->Content.size(), size_t(lwtest::NginxServer::kBigFileSize));
    // Compares the bytes themselves, since pieces put together in the wrong order would still give
    // the right size.
    EXPECT_EQ(lwtest::KnownBytesMismatch(big->Content), "");

    const auto missing = client_.Execute(base + "/notfound");
    ASSERT_NE(missing, nullptr) << client_.ErrorMessage();
    EXPECT_EQ(missing->StartLine, "HTTP/2 404");
  }
}

TEST_F(lwHTTP2Peers, PostGoesAsOneStreamAndGetsTheServersAnswer) {
  // Static files take no POST: the answer (405) is a response all the same.
  lwForm form;
  form.SetVar("user", "demo");
  for (const auto& [name, url] : Servers("/index.html")) {
    SCOPED_TRACE(name);
    const auto response = client_.Execute(url, std::nullopt, form);
    ASSERT_NE(response, nullptr) << client_.ErrorMessage();
    EXPECT_EQ(response->Version, "2");
    EXPECT_EQ(response->StatusCode, 405);
  }
}

TEST_F(lwHTTP2Peers, TurnedOffTheClientSpeaksHttp1) {
  // The addresses are the ones that answer in HTTP/2 elsewhere in this suite, so the change of
  // version comes from this setting alone.
  client_.SetHTTP2(false);
  for (const auto& [name, url] : Servers("/index.html")) {
    SCOPED_TRACE(name);
    const auto response = client_.Execute(url);
    ASSERT_NE(response, nullptr) << client_.ErrorMessage();
    EXPECT_EQ(response->Version, "1.1");
    EXPECT_EQ(response->StartLine, "HTTP/1.1 200 OK");
  }
  // A server without http2 answers in HTTP/1.1 even when the client offers h2.
  client_.SetHTTP2(true);
  const auto plain = client_.Execute(nginx_->HttpsUrl("/index.html"));
  ASSERT_NE(plain, nullptr) << client_.ErrorMessage();
  EXPECT_EQ(plain->Version, "1.1");
}

// Several threads on one client: every call gets its own whole response, and a failing call
// leaves its error with its own thread only.
void RunThreads(lwHTTPClient& client, const std::string& url, const std::string& version) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::atomic<int> good = 0;
  // Sized before the threads start and never resized; each thread writes only its own element, so
  // no lock is needed.
  std::vector<std::string> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // True for i = 0, 5, 10, 15 and 20, so thread 0 makes five failing calls among its 25.
        if (t == 0 && i % 5 == 0) {  // a failing call in between
          if (client.Execute("ftp://localhost/") != nullptr ||
              client.ErrorCode() != static_cast<int>(lwNetError::UnsupportedScheme))
            problems[t] = "the failing call did not fail as expected";
          continue;
        }
        const auto response = client.Execute(url);
        if (!response) {
          problems[t] = client.ErrorMessage() + " / " + client.ErrorSource();
          continue;
        }
        // A good call must show no error, neither one from thread 0's failing calls nor, within
        // thread 0, its own from the call before.
        if (client.ErrorCode() != 0) problems[t] = "another thread's error showed";
        if (response->Version == version && response->Content.size() ==
                                                size_t(lwtest::NginxServer::kMediumFileSize))
          ++good;
        else
          problems[t] = "wrong response: " + response->StartLine;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Both checks are needed: a response can be right and counted as good while a foreign error
  // showed, and that is recorded only in problems.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
  // 8 threads with 25 calls each make 200, less the five that are meant to fail: 195.
  EXPECT_EQ(good.load(), kThreads * kEach - 5);
}

TEST_F(lwHTTP2Peers, ThreadsShareOneClient) {
  for (const std::string server : {"nginx", "h2o"}) {
    SCOPED_TRACE(server);
    // Several DATA frames per stream, interleaved.
    const auto url = (server == "nginx" ? nginx_->Http2Url("/medium.bin") : h2o_->Url("/medium.bin"));
    // The one client_ is used for nginx, h2o and the HTTP/1.1 run, so it holds connections to
    // several servers and of both versions during the test.
    RunThreads(client_, url, "2");
  }
  SCOPED_TRACE("HTTP/1.1 pool");
  RunThreads(client_, nginx_->HttpUrl("/medium.bin"), "1.1");
}

}  // namespace
