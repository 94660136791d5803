// Requests of any shape against real servers (nginx, apache2) over HTTP/1.1 and HTTP/2:
// methods, fields, bodies from memory, files and producers, bodies to sinks and files, resume,
// credentials, cookies and client certificates; and hostile peers, after which the caller has a
// clear error and the old file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "lwApacheServer.h"
#include "lwClientCertificate.h"
#include "lwCookieJar.h"
#include "lwHTTPClient.h"
#include "lwKnownBytes.h"
#include "lwLinePeer.h"
#include "lwNetError.h"
#include "lwNginxServer.h"
#include "lwRawResponder.h"
#include "lwRequestBody.h"
#include "lwSSLContext.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

namespace {

// The results and the SSL context report their error as a plain int, while lwNetError is a scoped
// enum that does not convert by itself, so the expectations compare through this cast.
int Code(lwNetError error) { return static_cast<int>(error); }

// The check is an EXPECT because gtest's ASSERT macros only compile in functions returning void.
// After a failed load the context is still returned, so the TLS requests of that test may fail as
// well; the message printed here names the first cause.
std::shared_ptr<lwSSLContext> TrustingSandbox() {
  auto context = lwSSLContext::New(lwSSLContext::kTlsClient);
  EXPECT_TRUE(context->LoadVerifyFile(lwtest::CaFile())) << context->ErrorMessage();
  return context;
}

// The servers are shared by the whole suite, while the client and the folder are made anew for
// each test. Credentials, cookie jars and redirect settings put on client_ therefore end with
// their test, but files uploaded into a server's root stay for the later ones, so uploads that
// expect 201 need names of their own.
class lwClientRequests : public ::testing::Test {
 protected:
  // Neither start is checked here. SetUp checks nginx for every test, and only the one test that
  // uses apache2 checks that pointer, so a missing apache2 fails that test alone.
  static void SetUpTestSuite() {
    nginx_ = lwtest::NginxServer::Start();
    apache_ = lwtest::ApacheServer::Start();
  }
  // The static pointers are emptied here so that the servers are destroyed at the end of the suite
  // and not during static destruction at program exit.
  static void TearDownTestSuite() {
    nginx_.reset();
    apache_.reset();
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, which is why the bodies use nginx_
    // without checking it again.
    ASSERT_NE(nginx_, nullptr) << "nginx did not start";
    client_.SetSSLContext(TrustingSandbox());
  }
  // Each test runs over both: plain HTTP/1.1, and HTTP/2 over TLS.
  static std::vector<std::pair<std::string, std::string>> Bases() {
    // The names are more than trace labels: the first test compares against "HTTP/2" and cuts the
    // first five characters off to build file names, so both must keep the "HTTP/" prefix.
    return {{"HTTP/1.1", nginx_->HttpUrl("")}, {"HTTP/2", nginx_->Http2Url("")}};
  }

  lwHTTPClient client_;
  // Some tests count the entries of this folder to prove that no partial file was left behind, so
  // a test that does so must not put other files here.
  lwtest::TempDir dir_{"client-requests-"};
  static inline std::unique_ptr<lwtest::NginxServer> nginx_;
  static inline std::unique_ptr<lwtest::ApacheServer> apache_;
};

TEST_F(lwClientRequests, AnyMethodFieldsAndBodiesReachTheServer) {
  for (const auto& [name, base] : Bases()) {
    SCOPED_TRACE(name);
    lwClientRequest post;
    post.Method = "POST";
    // Authorization is given here as an ordinary field, without the Credentials member, and must
    // reach the server unchanged.
    post.Fields = {{"X-Test", "seen"}, {"Authorization", "Bearer abc"}};
    post.Body = lwRequestBody::FromString("{\"a\":1}", "application/json");
    auto result = client_.Send(base + "/echo", post);
    ASSERT_TRUE(result) << result.ErrorMessage;
    EXPECT_EQ(result.Response->StatusCode, 200);
    // The /echo resource answers with one line of what the server saw, then the body it received.
    // The length of 7 is that of {"a":1}, and the cookie is empty because this client has no jar.
    EXPECT_EQ(result.Response->Content,
              "method=POST authorization=Bearer abc cookie= type=application/json length=7 x=seen\n{\"a\":1}");
    EXPECT_EQ(result.Response->Version, name == "HTTP/2" ? "2" : "1.1");

    // PUT of a file and of a producer's bytes (chunked over HTTP/1.1, DATA frames over
    // HTTP/2), then the files are there; DELETE takes one away.
    const std::string upload = dir_.File("upload.bin");
    ASSERT_TRUE(lwtest::WriteFile(upload, lwtest::KnownBytes(300 * 1024)));
    lwClientRequest put;
    put.Method = "PUT";
    put.Body = lwRequestBody::FromFile(upload);
    // The name differs per protocol: substr(5) turns "HTTP/1.1" into "1.1file.bin" and "HTTP/2"
    // into "2file.bin". Each round thus creates a new file, which nginx answers with 201;
    // replacing an existing one would give 204.
    result = client_.Send(base + "/dav/" + name.substr(5) + "file.bin", put);
    ASSERT_TRUE(result) << result.ErrorMessage;
    EXPECT_EQ(result.Response->StatusCode, 201);
    // The file is read from the server's folder on disk, so the check does not depend on the
    // client's own download path.
    EXPECT_EQ(lwtest::ReadFile(nginx_->RootDir() + "/dav/" + name.substr(5) + "file.bin"),
              lwtest::KnownBytes(300 * 1024));
    // The producer keeps its position in this counter. Once it stands at 100000, every further
    // call returns 0, which ends the body, so this body cannot be sent a second time without
    // setting the counter back.
    size_t produced = 0;
    put.Body = lwRequestBody::FromProducer([&produced](char* buffer, size_t size) -> std::optional<size_t> {
      // The smaller of the room in the buffer and the bytes still owed; since produced never
      // passes 100000, the subtraction cannot wrap around.
      const size_t n = std::min<size_t>(size, 100000 - produced);
      for (size_t i = 0; i < n; ++i) buffer[i] = lwtest::KnownByte(produced + i);
      produced += n;
      return n;
    });
    // The request is still a PUT but goes to /echo, so the produced bytes come back in the answer.
    result = client_.Send(base + "/echo", put);
    ASSERT_TRUE(result) << result.ErrorMessage;
    // Everything up to the first line end is the server's description of the request; what follows
    // it is the echoed body.
    EXPECT_EQ(result.Response->Content.substr(result.Response->Content.find('\n') + 1),
              lwtest::KnownBytes(100000));
    lwClientRequest remove;
    remove.Method = "DELETE";
    // This must come after the check of the file on disk, and it leaves the folder without the
    // file, so that the name is free again.
    result = client_.Send(base + "/dav/" + name.substr(5) + "file.bin", remove);
    ASSERT_TRUE(result) << result.ErrorMessage;
    EXPECT_EQ(result.Response->StatusCode, 204);

    // HEAD: the head only, at once, whatever the length it announces.
    lwClientRequest head;
    head.Method = "HEAD";
    result = client_.Send(base + "/big.bin", head);
    ASSERT_TRUE(result) << result.ErrorMessage;
    // The announced length is that of the whole file although no body follows, so a reader that
    // trusted it would wait for bytes that never come.
    EXPECT_EQ(result.Response->ContentLength(), lwtest::NginxServer::kBigFileSize);
    EXPECT_TRUE(result.Response->Content.empty());
  }
}

TEST_F(lwClientRequests, FieldsThatWouldBreakTheRequestAreRefusedBeforeAnythingIsSent) {
  // This peer would answer any request with 200, so a request that slipped through would show up
  // as a success and as a counted connection.
  lwtest::RawResponder peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  const std::string address = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  // The four cases are a line break in a value that would start a second field, the two fields
  // that decide where a body ends and that a caller could set in contradiction to the real body,
  // and a method with a blank, which is not a token. The lambda is called at once so that the list
  // can be const.
  const std::vector<lwClientRequest> refused = [] {
    std::vector<lwClientRequest> all(4);
    all[0].Fields = {{"X-A", "1\r\nX-Injected: yes"}};
    all[1].Fields = {{"Content-Length", "3"}};
    all[2].Method = "GET /evil";
    all[3].Fields = {{"Transfer-Encoding", "chunked"}};
    return all;
  }();
  for (const auto& request : refused) {
    const auto result = client_.Send(address, request);
    EXPECT_EQ(result.ErrorCode, Code(lwNetError::InvalidRequest)) << result.ErrorMessage;
    EXPECT_FALSE(result.Response);
  }
  // Checked after all four calls: the refusal comes before a connection is even opened.
  EXPECT_EQ(peer.Connections(), 0);
  // A default field is refused when it is set, not at the next send, and a lone LF without CR is
  // enough for that.
  EXPECT_FALSE(client_.SetDefaultField("X-Bad", "a\nb"));
}

TEST_F(lwClientRequests, DownloadsGoToFilesAndSinksWithProgress) {
  for (const auto& [name, base] : Bases()) {
    SCOPED_TRACE(name);
    const std::string target = dir_.File("big.bin");
    lwClientRequest request;
    request.OutputFile = target;
    std::vector<lwTransferProgress> seen;
    // Returning true lets the transfer go on; false would cancel it.
    request.Progress = [&seen](const lwTransferProgress& p) {
      seen.push_back(p);
      return true;
    };
    auto result = client_.Send(base + "/big.bin", request);
    ASSERT_TRUE(result) << result.ErrorMessage;
    // With an output file the body of a successful answer is written there only, and Content stays
    // empty.
    EXPECT_TRUE(result.Response->Content.empty());
    EXPECT_EQ(lwtest::KnownBytesMismatch(lwtest::ReadFile(target), lwtest::NginxServer::kBigFileSize), "");
    // A fatal check, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().received, static_cast<uint64_t>(lwtest::NginxServer::kBigFileSize));
    EXPECT_EQ(seen.back().receiveTotal, static_cast<uint64_t>(lwtest::NginxServer::kBigFileSize));

    // A 404 leaves the file as it was; its body is in the response.
    result = client_.Send(base + "/notfound", request);
    ASSERT_TRUE(result) << result.ErrorMessage;
    EXPECT_EQ(result.Response->StatusCode, 404);
    EXPECT_FALSE(result.Response->Content.empty());
    EXPECT_EQ(std::filesystem::file_size(target), static_cast<uint64_t>(lwtest::NginxServer::kBigFileSize));
    // Without this flag a 404 is a successful call with a status to look at; with it the same
    // answer becomes an HttpStatus error.
    request.FailOnError = true;
    result = client_.Send(base + "/notfound", request);
    EXPECT_EQ(result.ErrorCode, Code(lwNetError::HttpStatus));

    // A sink gets the bytes as they come.
    lwClientRequest streamed;
    std::string gathered;
    size_t pieces = 0;
    // The bytes are copied inside the callback, since the view is only a window on the data of
    // this one call.
    streamed.Sink = [&](std::string_view bytes) {
      gathered.append(bytes);
      ++pieces;
      return true;
    };
    result = client_.Send(base + "/big.bin", streamed);
    ASSERT_TRUE(result) << result.ErrorMessage;
    EXPECT_EQ(gathered.size(), static_cast<size_t>(lwtest::NginxServer::kBigFileSize));
    // More than two pieces show that the body was passed on in parts and not collected first.
    EXPECT_GT(pieces, 2u);

    // A compressed body reaches the file decoded.
    lwHTTPClient decoding;
    decoding.SetSSLContext(TrustingSandbox());
    // A client of its own, so that asking for compressed answers does not affect the downloads
    // through client_.
    decoding.SetAcceptEncoding(true);
    lwClientRequest compressed;
    compressed.OutputFile = dir_.File("page.txt");
    result = decoding.Send(base + "/text/page.txt", compressed);
    ASSERT_TRUE(result) << result.ErrorMessage;
    // The field still says what was sent on the wire, although the file holds the decoded text.
    EXPECT_EQ(result.Response->Header("Content-Encoding"), "gzip");
    EXPECT_EQ(lwtest::ReadFile(dir_.File("page.txt")), lwtest::NginxServer::CompressibleText());
  }
}

// Each way of stopping must give Cancelled, keep the exception inside the call and leave no trace
// on disk, neither in the old file nor beside it.
TEST_F(lwClientRequests, CallbacksThatStopOrThrowFailTheCallAndLeaveTheOldFile) {
  for (const auto& [name, base] : Bases()) {
    SCOPED_TRACE(name);
    const std::string target = dir_.File("keep.bin");
    ASSERT_TRUE(lwtest::WriteFile(target, "the old file"));
    struct Case {
      const char* what;
      std::function<void(lwClientRequest&)> set;
    };
    // The first callback lets the transfer run until 1000000 bytes are reported and then returns
    // false; the second throws at the first report with any bytes received. Both stop after data
    // has begun to arrive, when a careless download would already have damaged the target.
    const Case cases[] = {
        {"progress says stop", [](lwClientRequest& r) { r.Progress = [](const lwTransferProgress& p) { return p.received < 1000000; }; }},
        {"progress throws", [](lwClientRequest& r) { r.Progress = [](const lwTransferProgress& p) -> bool { if (p.received > 0) throw std::runtime_error("boom"); return true; }; }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      lwClientRequest request;
      request.OutputFile = target;
      c.set(request);
      const auto result = client_.Send(base + "/big.bin", request);
      EXPECT_EQ(result.ErrorCode, Code(lwNetError::Cancelled)) << result.ErrorMessage;
      EXPECT_EQ(lwtest::ReadFile(target), "the old file");
      // The one entry is keep.bin itself, so whatever was written during the cancelled download
      // has been removed.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 1);
    }
    lwClientRequest throwing;
    throwing.Sink = [](std::string_view) -> bool { throw std::runtime_error("the disk is on fire"); };
    const auto result = client_.Send(base + "/big.bin", throwing);
    EXPECT_EQ(result.ErrorCode, Code(lwNetError::Cancelled));
    // The text of the exception is passed on in the error message, so the caller learns what went
    // wrong in the sink.
    EXPECT_NE(result.ErrorMessage.find("the disk is on fire"), std::string::npos) << result.ErrorMessage;
    // The client goes on working.
    auto after = client_.Send(base + "/index.html", lwClientRequest{});
    EXPECT_TRUE(after) << after.ErrorMessage;

    // An upload's progress, and a stop in the middle of it.
    lwClientRequest upload;
    upload.Method = "PUT";
    upload.Body = lwRequestBody::FromString(std::string(3 << 20, 'u'));
    uint64_t lastSent = 0;
    std::optional<uint64_t> sendTotal;
    upload.Progress = [&](const lwTransferProgress& p) {
      lastSent = p.sent;
      sendTotal = p.sendTotal;
      return true;
    };
    auto uploaded = client_.Send(base + "/dav/progress.bin", upload);
    ASSERT_TRUE(uploaded) << uploaded.ErrorMessage;
    // The last report must cover the whole body, 3 << 20 = 3145728 bytes.
    EXPECT_EQ(lastSent, 3u << 20);
    // sendTotal is an optional, so this also fails when no total was reported at all.
    EXPECT_EQ(sendTotal, 3u << 20);
    // The stop comes once 1 MiB of the 3 MiB is reported as sent, so the server has seen the head
    // and part of the body but not its end.
    upload.Progress = [](const lwTransferProgress& p) { return p.sent < (1u << 20); };
    uploaded = client_.Send(base + "/dav/stopped.bin", upload);
    EXPECT_EQ(uploaded.ErrorCode, Code(lwNetError::Cancelled)) << uploaded.ErrorMessage;
    EXPECT_FALSE(std::filesystem::exists(nginx_->RootDir() + "/dav/stopped.bin"));

    lwClientRequest unwritable;
    // The parent folders do not exist and are not created; the call fails with LocalFile.
    unwritable.OutputFile = dir_.File("no/such/folder/file.bin");
    const auto failed = client_.Send(base + "/index.html", unwritable);
    EXPECT_EQ(failed.ErrorCode, Code(lwNetError::LocalFile)) << failed.ErrorMessage;
  }
}

TEST_F(lwClientRequests, ACutDownloadResumesFromWhereItStopped) {
  for (const auto& [name, base] : Bases()) {
    SCOPED_TRACE(name);
    const std::string target = dir_.File("resumed.bin");
    const size_t size = lwtest::NginxServer::kMediumFileSize;
    // What a first, cut download left (a new file: no validator kept with it).
    std::filesystem::remove(target);
    // These are the true first 1000 bytes of the resource, so the file can only match the whole
    // afterwards if the rest was appended at exactly that place.
    ASSERT_TRUE(lwtest::WriteFile(target, lwtest::KnownBytes(1000)));
    lwClientRequest request;
    request.OutputFile = target;
    request.Resume = true;
    auto result = client_.Send(base + "/medium.bin", request);
    ASSERT_TRUE(result) << result.ErrorMessage;
    EXPECT_EQ(result.Response->StatusCode, 206);
    // The offset is the size of the file before the call, from which the range was asked.
    EXPECT_EQ(result.ResumedFrom, 1000u);
    EXPECT_EQ(lwtest::KnownBytesMismatch(lwtest::ReadFile(target), size), "");
    // The file is whole: the server's 416 is success, and nothing changes.
    result = client_.Send(base + "/medium.bin", request);
    ASSERT_TRUE(result) << result.ErrorMessage;
    // The file now has the full size, so the range asked for starts just past the last byte and
    // the server has nothing to send.
    EXPECT_EQ(result.Response->StatusCode, 416);
    EXPECT_EQ(lwtest::KnownBytesMismatch(lwtest::ReadFile(target), size), "");
    // The file kept the validator of the first answer: when the resource is another one (its
    // ETag differs), If-Range makes the server send it whole, and the file starts again.
    result = client_.Send(base + "/index.html", request);
    ASSERT_TRUE(result) << result.ErrorMessage;
    EXPECT_EQ(result.Response->StatusCode, 200);
    // Nothing of the old file was used, so the offset is 0 even though Resume was set and the file
    // was not empty.
    EXPECT_EQ(result.ResumedFrom, 0u);
    EXPECT_EQ(lwtest::ReadFile(target), lwtest::ReadFile(nginx_->RootDir() + "/index.html"));
  }
}

TEST_F(lwClientRequests, DigestAndBasicCredentialsAreAnswered) {
  ASSERT_NE(apache_, nullptr) << "apache2 did not start";
  lwClientRequest request;
  // The last member is the bearer token, which Digest and Basic leave empty.
  request.Credentials = lwCredentials{lwCredentials::Scheme::Digest, lwtest::ApacheServer::kUser,
                                      lwtest::ApacheServer::kPassword, {}};
  auto result = client_.Send(apache_->Url("/digest/secret.txt"), request);
  ASSERT_TRUE(result) << result.ErrorMessage;
  EXPECT_EQ(result.Response->StatusCode, 200);
  EXPECT_EQ(result.Response->Content, "digest secret\n");
  request.Credentials->password = "wrong";
  result = client_.Send(apache_->Url("/digest/secret.txt"), request);
  ASSERT_TRUE(result) << result.ErrorMessage;
  // The call itself succeeds: a second refusal is handed over as an ordinary 401 response and is
  // not answered with the same password again and again.
  EXPECT_EQ(result.Response->StatusCode, 401);
  // A PUT with a body answers its challenge too (the file is sent again).
  const std::string upload = dir_.File("dav.txt");
  ASSERT_TRUE(lwtest::WriteFile(upload, "put through apache\n"));
  lwClientRequest put;
  put.Method = "PUT";
  put.Body = lwRequestBody::FromFile(upload, "text/plain");
  result = client_.Send(apache_->Url("/dav/put.txt"), put);
  ASSERT_TRUE(result) << result.ErrorMessage;
  EXPECT_EQ(result.Response->StatusCode, 201);
  EXPECT_EQ(lwtest::ReadFile(apache_->RootDir() + "/dav/put.txt"), "put through apache\n");

  // Set on the client this time; the request sent next carries no credentials of its own and uses
  // these.
  client_.SetCredentials(lwCredentials{lwCredentials::Scheme::Basic, lwtest::ApacheServer::kUser,
                                       lwtest::ApacheServer::kPassword, {}});
  result = client_.Send(apache_->Url("/basic/secret.txt"), lwClientRequest{});
  ASSERT_TRUE(result) << result.ErrorMessage;
  EXPECT_EQ(result.Response->Content, "basic secret\n");
}

TEST_F(lwClientRequests, CredentialsStayWithTheirOriginAcrossRedirects) {
  client_.SetFollowRedirects(true);
  lwClientRequest request;
  // Bearer needs the token alone, so user and password stay empty.
  request.Credentials = lwCredentials{lwCredentials::Scheme::Bearer, {}, {}, "tok"};
  request.Fields = {{"X-Test", "kept"}};
  auto result = client_.Send(nginx_->HttpUrl("/to-same-origin"), request);
  ASSERT_TRUE(result) << result.ErrorMessage;
  // The blank at the end of the searched text belongs to the check: it marks the end of the value
  // in the echoed line, so a longer token would not match.
  EXPECT_NE(result.Response->Content.find("authorization=Bearer tok "), std::string::npos) << result.Response->Content;
  result = client_.Send(nginx_->HttpUrl("/to-other-origin"), request);
  ASSERT_TRUE(result) << result.ErrorMessage;
  // A blank straight after the equals sign means that the other origin got no Authorization at
  // all, while the next check shows that an ordinary field still travels along.
  EXPECT_NE(result.Response->Content.find("authorization= "), std::string::npos) << result.Response->Content;
  EXPECT_NE(result.Response->Content.find("x=kept"), std::string::npos);
  // Sending credentials on to another origin has to be asked for; the call before shows that it is
  // off by default.
  request.CredentialsOnRedirect = true;
  result = client_.Send(nginx_->HttpUrl("/to-other-origin"), request);
  ASSERT_TRUE(result) << result.ErrorMessage;
  EXPECT_NE(result.Response->Content.find("authorization=Bearer tok "), std::string::npos);
}

TEST_F(lwClientRequests, CookiesAreKeptSentAndSharedWithCurl) {
  for (const auto& [name, base] : Bases()) {
    SCOPED_TRACE(name);
    // A new jar per round, so that the count of two covers only what this round's answer set.
    auto jar = std::make_shared<lwCookieJar>();
    client_.SetCookieJar(jar);
    auto result = client_.Send(base + "/cookies", lwClientRequest{});
    ASSERT_TRUE(result) << result.ErrorMessage;
    EXPECT_EQ(jar->Size(), 2u);
    result = client_.Send(base + "/echo", lwClientRequest{});
    ASSERT_TRUE(result) << result.ErrorMessage;
    EXPECT_NE(result.Response->Content.find("cookie=a=1; b=2 "), std::string::npos) << result.Response->Content;
  }
  // curl reads what the jar saved, and the jar reads what curl wrote.
  auto jar = std::make_shared<lwCookieJar>();
  client_.SetCookieJar(jar);
  ASSERT_TRUE(client_.Send(nginx_->HttpUrl("/cookies"), lwClientRequest{}));
  ASSERT_TRUE(jar->Save(dir_.File("ours.txt")));
  const std::string curlSays = dir_.File("curl-out.txt");
  // curl reads our file through -b and writes the cookies it then holds to a second file through
  // -c. That tests both directions of the file format with one command, and the echoed line shows
  // what curl really sent. The single quotes keep the shell from splitting the paths.
  const std::string command = "curl -s -b '" + dir_.File("ours.txt") + "' -c '" + dir_.File("curl.txt") + "' '" +
                              nginx_->HttpUrl("/echo") + "' > '" + curlSays + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // curl orders cookies of one path its own way.
  const std::string echoed = lwtest::ReadFile(curlSays);
  EXPECT_TRUE(echoed.find("cookie=a=1; b=2 ") != std::string::npos ||
              echoed.find("cookie=b=2; a=1 ") != std::string::npos) << echoed;
  lwCookieJar fromCurl;
  ASSERT_TRUE(fromCurl.Load(dir_.File("curl.txt")));
  EXPECT_EQ(fromCurl.Size(), 2u);
  // The header text has only the pairs, without the "cookie=" that /echo puts in front, hence the
  // comparison with whole strings.
  const std::string header = fromCurl.CookieHeader(lwURI(nginx_->HttpUrl("/")));
  EXPECT_TRUE(header == "a=1; b=2" || header == "b=2; a=1") << header;
}

TEST_F(lwClientRequests, AClientCertificateOpensTheServerThatAsksForOne) {
  // Writes client.pem and client.key into the test's folder, so it has to come before
  // UseCertificate.
  ASSERT_TRUE(lwtest::MakeClientCertificate(dir_.Path()));
  const std::string address = "https://localhost:" + std::to_string(nginx_->ClientCertPort()) + "/index.html";
  auto result = client_.Send(address, lwClientRequest{});
  ASSERT_TRUE(result) << result.ErrorMessage;
  // The TLS handshake succeeds without a certificate; the refusal comes as an HTTP response, so
  // the call counts as a success.
  EXPECT_EQ(result.Response->StatusCode, 400);  // nginx: "No required SSL certificate was sent"
  lwHTTPClient withCertificate;
  // A second context, because the certificate must not be added to the one client_ uses.
  auto context = TrustingSandbox();
  ASSERT_TRUE(context->UseCertificate(dir_.File("client.pem"), dir_.File("client.key"))) << context->ErrorMessage();
  withCertificate.SetSSLContext(context);
  result = withCertificate.Send(address, lwClientRequest{});
  ASSERT_TRUE(result) << result.ErrorMessage;
  EXPECT_EQ(result.Response->StatusCode, 200);
  // A key file that does not exist is reported when it is loaded, not at the next handshake.
  EXPECT_FALSE(context->UseCertificate(dir_.File("client.pem"), dir_.File("missing.key")));
  EXPECT_EQ(context->ErrorCode(), Code(lwNetError::InvalidArgument));
}

// Hostile peers: each ends with a clear error, and the file that was there is as it was.
TEST_F(lwClientRequests, LyingServersNeverReplaceTheFile) {
  // Each case pairs the raw bytes a peer sends with whether the request asks to resume and the
  // error that must come out.
  struct Case {
    const char* what;
    std::string reply;
    bool resume;
    lwNetError error;
  };
  // The old file has 12 bytes, so a resuming request asks for bytes from 12 on. A 206 starting at
  // 0 is therefore the wrong range, while 12-99/100 is right and promises 99 - 12 + 1 = 88 bytes,
  // of which only 3 arrive. The chunked reply has its 5 bytes but lacks the closing zero-length
  // chunk, so its end cannot be told from a cut.
  const Case cases[] = {
      {"a length longer than the body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nshort", false, lwNetError::ClosedEarly},
      {"chunked framing cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false, lwNetError::ClosedEarly},
      {"206 of another range", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/100\r\nContent-Length: 5\r\n\r\nhello", true, lwNetError::MalformedResponse},
      {"206 not asked for", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/5\r\nContent-Length: 5\r\n\r\nhello", false, lwNetError::MalformedResponse},
      {"206 cut short", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 12-99/100\r\nContent-Length: 88\r\n\r\nabc", true, lwNetError::ClosedEarly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lwtest::RawResponder peer(c.reply);
    const std::string target = dir_.File("precious.bin");
    ASSERT_TRUE(lwtest::WriteFile(target, "the old file"));
    lwClientRequest request;
    request.OutputFile = target;
    request.Resume = c.resume;
    const auto result = client_.Send("http://127.0.0.1:" + std::to_string(peer.Port()) + "/f", request);
    EXPECT_EQ(result.ErrorCode, Code(c.error)) << result.ErrorMessage;
    EXPECT_FALSE(result.ErrorMessage.empty());
    EXPECT_EQ(lwtest::ReadFile(target), "the old file");
    // Only precious.bin may be there: the bytes that did arrive must not remain in a second file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 1);
    // Proves that the resuming cases really sent a range starting at the old file's size, and so
    // failed for the intended reason.
    if (c.resume) EXPECT_NE(peer.Received().find("Range: bytes=12-\r\n"), std::string::npos);
  }
}

TEST_F(lwClientRequests, LargeBodiesWaitForContinueAndStopWhenRefused) {
  // A server that refuses at once, after the head: the body is never sent.
  using lwtest::LinePeer;
  std::vector<LinePeer::Step> script = {LinePeer::Expect("PUT /up HTTP/1.1")};
  for (int line = 0; line < 7; ++line) script.push_back(LinePeer::ExpectAny());  // 6 fields, blank
  script.push_back(LinePeer::SendRaw("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n"));
  // The pause keeps the connection open after the answer, so the client can read the 413 before
  // the drop.
  script.push_back(LinePeer::Delay(std::chrono::milliseconds(300)));
  script.push_back(LinePeer::Drop());
  LinePeer refusing(script);
  lwClientRequest request;
  request.Method = "PUT";
  // At 2 MiB the body is large enough for the client to send Expect and wait before sending it.
  request.Body = lwRequestBody::FromString(std::string(2 << 20, 'x'));
  auto result = client_.Send("http://" + refusing.Address() + "/up", request);
  // An early refusal is a normal response to the caller, not a failed upload.
  ASSERT_TRUE(result) << result.ErrorMessage;
  EXPECT_EQ(result.Response->StatusCode, 413);
  // The script has to be finished before the received lines are looked at.
  EXPECT_TRUE(refusing.WaitDone()) << refusing.Failure();
  const auto lines = refusing.Received();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Expect: 100-continue"), lines.end());
  // The request line, six fields and the blank line make 8; any line of the body would raise the
  // count.
  EXPECT_EQ(lines.size(), 8u);  // the head, and nothing of the body
  // nginx answers 100 and takes it.
  result = client_.Send(nginx_->HttpUrl("/dav/large.bin"), request);
  ASSERT_TRUE(result) << result.ErrorMessage;
  // The same request object is sent again, which works because a body made from a string can be
  // read from its start more than once.
  EXPECT_EQ(result.Response->StatusCode, 201);
  EXPECT_EQ(std::filesystem::file_size(nginx_->RootDir() + "/dav/large.bin"), 2u << 20);
}

TEST_F(lwClientRequests, MultipartFormsUploadFieldsAndFiles) {
  const std::string file = dir_.File("photo.bin");
  ASSERT_TRUE(lwtest::WriteFile(file, lwtest::KnownBytes(5000)));
  // One form serves both rounds, so its content type, boundary included, must stay the same
  // between calls and match what was sent.
  lwMultipartForm form;
  form.AddField("caption", "a view");
  form.AddFile("photo", file, "application/octet-stream");
  for (const auto& [name, base] : Bases()) {
    SCOPED_TRACE(name);
    lwClientRequest request;
    request.Method = "POST";
    request.Body = lwRequestBody::FromMultipart(form);
    const auto result = client_.Send(base + "/echo", request);
    ASSERT_TRUE(result) << result.ErrorMessage;
    const std::string& echoed = result.Response->Content;
    // Only the first 200 characters are printed on failure, since the echo also holds 5000 bytes
    // of file data.
    EXPECT_NE(echoed.find("type=" + form.ContentType()), std::string::npos) << echoed.substr(0, 200);
    EXPECT_NE(echoed.find("name=\"caption\"\r\n\r\na view\r\n"), std::string::npos);
    // The file name sent is the last part of the path, without the local folder. The bytes must
    // follow the blank line unchanged and be closed by the CRLF that precedes the next boundary.
    EXPECT_NE(echoed.find("filename=\"photo.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                          lwtest::KnownBytes(5000) + "\r\n"), std::string::npos);
  }
}

}  // namespace
