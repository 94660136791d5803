// The pieces a request of any shape is made of, each on its own: the checks of methods and
// fields, Digest answers (RFC 7616's own examples), the file a body is written to, and the
// bodies a request sends (multipart, files, producers).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lwBodyPlan.h"
#include "lwDigestAuth.h"
#include "lwFileSink.h"
#include "lwRequestBody.h"
#include "lwRequestCheck.h"
#include "lwTempDir.h"
#include "lwTestKit.h"
#include "lwTestKitPaths.h"

using namespace lw::detail;

namespace {

TEST(lwRequestCheck, MethodsAndFieldsThatWouldBreakTheRequestAreRefused) {
  for (const char* method : {"GET", "PATCH", "M-SEARCH", "PROPFIND", "X!#$%&'*+.^_`|~"})
    EXPECT_FALSE(lwCheckMethod(method)) << method;
  for (const char* method : {"", "GET /x", "GE\rT", "G(E)T", "GET\n"})
    EXPECT_EQ(lwCheckMethod(method).error, lwNetError::InvalidRequest) << method;

  struct Case {
    std::string name, value;
    bool refused;
  };
  const Case cases[] = {
      {"X-Token", "abc def", false},
      {"Authorization", "Bearer t", false},
      {"Accept", "application/json", false},
      {"X-Evil", "a\r\nX-Injected: 1", true},
      {"X-Evil", "a\nb", true},
      {"X-Evil", std::string("a\0b", 3), true},
      {"Bad Name", "v", true},
      {"", "v", true},
      {"Content-Length", "5", true},
      {"transfer-encoding", "chunked", true},
      {"Connection", "close", true},
      {"Host", "other.example", true},
      {"Expect", "100-continue", true},
  };
  for (const Case& c : cases) {
    const auto failure = lwCheckField(c.name, c.value);
    EXPECT_EQ(static_cast<bool>(failure), c.refused) << c.name;
    // The message never shows the value (it may be a secret).
    if (failure && !c.value.empty() && c.value.size() > 2) EXPECT_EQ(failure.detail.find(c.value), std::string::npos);
  }
}

// RFC 7616 3.9.1: the same request answered with SHA-256 and with MD5.
TEST(lwDigestAuth, AnswersTheRfcExamplesAndCountsEachUseOfTheNonce) {
  const std::string challenge =
      "realm=\"http-auth@example.org\", qop=\"auth, auth-int\", "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
      "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
  const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  {
    lwDigestAuth digest;
    // Both offered, in separate fields: SHA-256 is taken.
    ASSERT_FALSE(digest.Accept({"Digest " + challenge + ", algorithm=MD5",
                                "Digest " + challenge + ", algorithm=SHA-256"}));
    const std::string answer = digest.AuthorizationWith("GET", "/dir/index.html", "Mufasa", "Circle of Life", cnonce);
    EXPECT_NE(answer.find("response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\""),
              std::string::npos) << answer;
    EXPECT_NE(answer.find("algorithm=SHA-256"), std::string::npos);
    EXPECT_NE(answer.find("nc=00000001"), std::string::npos);
    EXPECT_NE(answer.find("opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""), std::string::npos);
    EXPECT_NE(digest.AuthorizationWith("GET", "/", "Mufasa", "x", cnonce).find("nc=00000002"), std::string::npos);
  }
  {
    lwDigestAuth digest;
    ASSERT_FALSE(digest.Accept({"Basic realm=\"b\", Digest " + challenge + ", algorithm=MD5"}));
    const std::string answer = digest.AuthorizationWith("GET", "/dir/index.html", "Mufasa", "Circle of Life", cnonce);
    EXPECT_NE(answer.find("response=\"8ca523f5e9506fed4657c9700eebdbec\""), std::string::npos) << answer;
    EXPECT_FALSE(digest.Stale());
    ASSERT_FALSE(digest.Accept({"Digest realm=\"r\", nonce=\"new\", qop=auth, stale=TRUE"}));
    EXPECT_TRUE(digest.Stale());
    // A new nonce counts from one again.
    EXPECT_NE(digest.AuthorizationWith("GET", "/", "u", "p", cnonce).find("nc=00000001"), std::string::npos);
  }
  // What cannot be answered is refused, not guessed at.
  for (const char* refused : {"Basic realm=\"x\"", "Digest realm=\"x\"", "Digest nonce=\"n\", algorithm=SHA-512-256",
                              "Digest nonce=\"n\", qop=\"auth-int\"", "Digest nonce=\"unterminated", ""}) {
    lwDigestAuth digest;
    EXPECT_TRUE(digest.Accept({refused})) << refused;
  }
  // A user name with a quote in it stays inside its quoted string.
  lwDigestAuth digest;
  ASSERT_FALSE(digest.Accept({"Digest realm=\"r\", nonce=\"n\""}));
  EXPECT_NE(digest.AuthorizationWith("GET", "/", "a\"b", "p", cnonce).find("username=\"a\\\"b\""), std::string::npos);
}

TEST(lwDigestAuth, ChallengeListsParseAsWritten) {
  const auto challenges = lwParseChallenges(
      "Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\",Digest nonce=abc");
  ASSERT_EQ(challenges.size(), 3u);
  EXPECT_EQ(challenges[0].scheme, "Newauth");
  EXPECT_EQ(challenges[0].Param("title"), "Login to \"apps\"");
  EXPECT_EQ(challenges[0].Param("type"), "1");
  EXPECT_EQ(challenges[1].Param("realm"), "simple");
  EXPECT_EQ(challenges[2].Param("nonce"), "abc");
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t FilesIn(const std::string& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(lwFileSink, TheTargetChangesOnlyWhenCommitted) {
  lwtest::TempDir dir("sink-");
  const std::string target = dir.File("out.bin");
  ASSERT_TRUE(lwtest::WriteFile(target, "the old file"));
  {
    lwFileSink sink;
    ASSERT_FALSE(sink.Open(target));
    ASSERT_FALSE(sink.Write("half of a new"));
    EXPECT_EQ(Slurp(target), "the old file");
    // Abandoned by its destructor: the old file and nothing beside it.
  }
  EXPECT_EQ(Slurp(target), "the old file");
  EXPECT_EQ(FilesIn(dir.Path()), 1u);
  lwFileSink sink;
  ASSERT_FALSE(sink.Open(target));
  ASSERT_FALSE(sink.Write("the new file"));
  ASSERT_FALSE(sink.Commit());
  EXPECT_EQ(Slurp(target), "the new file");
  EXPECT_EQ(FilesIn(dir.Path()), 1u);

  // Appending (a resume) cuts back to the first length unless told to keep.
  lwFileSink append;
  ASSERT_FALSE(append.OpenAppend(target));
  EXPECT_EQ(append.StartLength(), 12u);
  ASSERT_FALSE(append.Write(" and more"));
  append.Abandon();
  EXPECT_EQ(Slurp(target), "the new file");
  ASSERT_FALSE(append.OpenAppend(target));
  ASSERT_FALSE(append.Write(", kept"));
  append.KeepPartial();
  EXPECT_EQ(Slurp(target), "the new file, kept");

  // A folder that cannot be written to fails at once with the system's words.
  lwFileSink nowhere;
  const auto failure = nowhere.Open(dir.File("missing/folder/out.bin"));
  EXPECT_EQ(failure.error, lwNetError::LocalFile);
  EXPECT_NE(failure.detail.find("No such file or directory"), std::string::npos) << failure.detail;
}

// A full disk: a 64 KiB tmpfs (mounting needs root; elsewhere the test says so and skips).
TEST(lwFileSink, AFullDiskFailsTheWriteAndLeavesTheOldFile) {
  lwtest::TempDir dir("fulldisk-");
  const std::string mountPoint = dir.File("small");
  std::filesystem::create_directory(mountPoint);
  if (geteuid() != 0 || mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  const std::string target = mountPoint + "/file.bin";
  ASSERT_TRUE(lwtest::WriteFile(target, std::string(16 * 1024, 'o')));
  lwFileSink sink;
  lwFailure failure = sink.Open(target);
  for (int i = 0; i < 64 && !failure; ++i) failure = sink.Write(std::string(16 * 1024, 'n'));
  EXPECT_EQ(failure.error, lwNetError::LocalFile);
  EXPECT_NE(failure.detail.find("No space left on device"), std::string::npos) << failure.detail;
  sink.Abandon();
  EXPECT_EQ(Slurp(target), std::string(16 * 1024, 'o'));
  EXPECT_EQ(FilesIn(mountPoint), 1u);
  umount(mountPoint.c_str());
}

std::string ReadAll(lwBodyReader& reader, size_t piece, lwFailure& failure) {
  std::string all;
  std::string buffer(piece, '\0');
  while (size_t got = reader.Read(buffer.data(), buffer.size(), failure)) all.append(buffer.data(), got);
  return all;
}

TEST(lwRequestBody, MultipartFormsCarryFieldsAndStreamedFiles) {
  lwtest::TempDir dir("multipart-");
  ASSERT_TRUE(lwtest::WriteFile(dir.File("a.txt"), "file bytes\r\n--not a boundary"));
  lwMultipartForm form;
  form.AddField("title", "Hello");
  form.AddFile("upload", dir.File("a.txt"), "text/plain");
  form.AddField("quote\"d", "v");
  const std::string type = form.ContentType();
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
  const std::string boundary = type.substr(type.find('=') + 1);

  lwBodyReader reader(lwBodyAccess::PlanOf(lwRequestBody::FromMultipart(form)));
  ASSERT_FALSE(reader.Open());
  lwFailure failure;
  const std::string body = ReadAll(reader, 7, failure);  // small reads cross the pieces
  ASSERT_FALSE(failure);
  EXPECT_EQ(reader.Length(), body.size());
  EXPECT_EQ(body,
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nHello\r\n" +
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n" +
            "Content-Type: text/plain\r\n\r\nfile bytes\r\n--not a boundary\r\n" +
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"quote%22d\"\r\n\r\nv\r\n" +
            "--" + boundary + "--\r\n");
  // Once more from the start (a 401 answered, a redirect followed).
  ASSERT_TRUE(reader.Rewind());
  EXPECT_EQ(ReadAll(reader, 4096, failure), body);

  // A file that is not there fails when the request is prepared.
  lwBodyReader missing(lwBodyAccess::PlanOf(lwRequestBody::FromFile(dir.File("none"))));
  EXPECT_EQ(missing.Open().error, lwNetError::LocalFile);
}

TEST(lwRequestBody, ProducersEndStopAndAreReadOnce) {
  int calls = 0;
  lwBodyReader reader(lwBodyAccess::PlanOf(lwRequestBody::FromProducer(
      [&calls](char* buffer, size_t size) -> std::optional<size_t> {
        if (++calls > 3) return 0;
        std::memset(buffer, 'p', std::min<size_t>(size, 5));
        return std::min<size_t>(size, 5);
      })));
  ASSERT_FALSE(reader.Open());
  EXPECT_FALSE(reader.Length());
  lwFailure failure;
  EXPECT_EQ(ReadAll(reader, 100, failure), "ppppppppppppppp");
  EXPECT_FALSE(reader.Rewind());

  lwBodyReader stopping(lwBodyAccess::PlanOf(lwRequestBody::FromProducer(
      [](char*, size_t) -> std::optional<size_t> { return std::nullopt; })));
  ASSERT_FALSE(stopping.Open());
  ReadAll(stopping, 100, failure);
  EXPECT_EQ(failure.error, lwNetError::Cancelled);

  // A producer that promised a length and ends early fails, not a short body.
  lwBodyReader shortOne(lwBodyAccess::PlanOf(lwRequestBody::FromProducer(
      [](char*, size_t) -> std::optional<size_t> { return 0; }, "text/plain", 10)));
  ASSERT_FALSE(shortOne.Open());
  failure = {};
  ReadAll(shortOne, 100, failure);
  EXPECT_EQ(failure.error, lwNetError::InvalidRequest);
}

}  // namespace
