// lwhttpd over HTTP/2 (ALPN "h2" on its HTTPS listener): curl --http2 and nghttp as clients of
// files, the source viewer and entry points, a busy pool's 503, and a table of hostile clients
// (h2_hostile.py, frames written with python3-h2's pieces) that must each end within a bound of
// time with the server's memory bounded and the server still serving.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "lwBothListeners.h"
#include "lwHttpdProcess.h"
#include "lwProgramRun.h"
#include "lwTestKit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lwhttpdtest;

namespace {

constexpr std::size_t kBigFileSize = 3 * 1000 * 1000;

std::vector<std::string> TlsListen(std::vector<std::string> extra = {}) {
  extra.insert(extra.end(), {"--tls-cert", ServerCertificate(), "--tls-key", ServerKey()});
  return extra;
}

// A file whose every byte tells its place, so that a piece out of order shows.
std::string NumberedBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

int Occurrences(const std::string& text, const std::string& piece) {
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

class lwhttpdH2 : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(lwtest::CaFile().empty());
    std::ofstream(scratch_ / "www/big.bin", std::ios::binary) << NumberedBytes(kBigFileSize);
  }

  std::string Url(const HttpdProcess& httpd, const std::string& path) const {
    return "https://localhost:" + std::to_string(httpd.Port()) + path;
  }

  // curl with the sandbox CA; its -w line is the last line of the result's output.
  lwtest::ProgramResult Curl(std::vector<std::string> arguments) const {
    std::vector<std::string> argv = {"curl", "-sS", "--cacert", lwtest::CaFile(), "--max-time", "20"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return lwtest::RunProgram(argv, "", {}, 30s);
  }

  ScratchFolder scratch_;
};

struct CurlRow {
  const char* name;
  std::vector<std::string> arguments;  // before the address
  std::string path;
  std::string written;      // what -w prints: "%{http_version} %{http_code} %{size_download}"
  std::string bodyHas = "";  // a piece of the body (or of the head, with -i)
  std::string bodyLacks = "";  // when set, a piece that must not be there
};

TEST_F(lwhttpdH2, CurlAndNghttpGetFilesPagesAndEntryPointsOverHttp2) {
  HttpdProcess httpd(scratch_, "greeting = hi", TlsListen());
  ASSERT_GT(httpd.Port(), 0);
  const lwtest::ProgramResult etag = Curl({"--http2", "-sI", Url(httpd, "/style.css")});
  const std::size_t etagAt = etag.out.find("etag: ");
  ASSERT_NE(etagAt, std::string::npos) << etag.out;
  const std::string tag = etag.out.substr(etagAt + 6, etag.out.find('\r', etagAt) - etagAt - 6);

  const std::string size = std::to_string(kBigFileSize);
  const CurlRow rows[] = {
      {"a file", {"--http2"}, "/style.css", "2 200 18", "body { margin: 0 }"},
      {"a large file", {"--http2"}, "/big.bin", "2 200 " + size},
      {"HEAD", {"--http2", "-I"}, "/big.bin", "2 200 0", "content-length: " + size},
      {"a range", {"--http2", "-i", "-r", "1000-1099"}, "/big.bin", "2 206 100",
       "content-range: bytes 1000-1099/" + size},
      {"not modified", {"--http2", "-i", "-H", "If-None-Match: " + tag}, "/style.css", "2 304 0", "etag: " + tag},
      {"missing", {"--http2"}, "/none.html", "2 404 ", "404 Not Found"},
      {"the source viewer", {"--http2"}, "/viewsource?style.css", "2 200 ", "<pre class=source>body { margin: 0 }"},
      {"an entry point", {"--http2", "-d", "AMT=7"}, "/prg/hello", "2 200 4", "hi|7"},
      // The entry point sees the request as over HTTP/1.1: Host, the fields, the body.
      {"the request as plug-ins see it", {"--http2", "-H", "X-Mark: one", "-d", "a=b"}, "/prg/request?q=1",
       "2 200 ", "POST /prg/request?q=1 HTTP/2.0\r\nhost: localhost:"},
      // A plug-in's fields: the fine one sent, lower-case; those that would break the head or
      // repeat the server's own are not; 204 has no length.
      {"a plug-in's fields", {"--http2", "-i"}, "/prg/status?code=200", "2 200 11", "\r\nx-good: fine\r\n",
       "x-bad"},
      {"204", {"--http2", "-i"}, "/prg/status?code=204", "2 204 0", "\r\nx-good: fine\r\n", "content-length"},
      {"HTTP/1.1 still offered", {"--http1.1"}, "/style.css", "1.1 200 18", "body { margin: 0 }"},
  };
  for (const CurlRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments = row.arguments;
    arguments.insert(arguments.end(), {"-w", "\n%{http_version} %{http_code} %{size_download}", Url(httpd, row.path)});
    const lwtest::ProgramResult result = Curl(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string written = result.out.substr(result.out.rfind('\n') + 1);
    EXPECT_EQ(written.rfind(row.written, 0), 0u) << written;
    EXPECT_NE(result.out.find(row.bodyHas), std::string::npos) << result.out.substr(0, 400);
    if (!row.bodyLacks.empty()) {
      EXPECT_EQ(result.out.find(row.bodyLacks), std::string::npos) << result.out;
    }
    if (row.path == "/big.bin" && row.arguments.size() == 1) {
      EXPECT_TRUE(result.out.rfind(NumberedBytes(kBigFileSize), 0) == 0) << "the file arrived changed";
    }
    if (row.path == "/prg/request?q=1") {
      EXPECT_NE(result.out.find("x-mark: one\r\n"), std::string::npos);
    }
  }

  // Windows of 4 KiB (stream and connection): the file goes out a window at a time, whole.
  lwtest::ProgramResult small = lwtest::RunProgram(
      {"nghttp", "-w", "12", "-W", "12", Url(httpd, "/big.bin")}, "", {}, 30s);
  ASSERT_EQ(small.exitStatus, 0) << small.err;
  EXPECT_TRUE(small.out == NumberedBytes(kBigFileSize)) << "through small windows: " << small.out.size() << " bytes";
  // Twenty requests at once on one connection.
  lwtest::ProgramResult many = lwtest::RunProgram(
      {"nghttp", "-ns", "-m", "20", Url(httpd, "/style.css")}, "", {}, 30s);
  ASSERT_EQ(many.exitStatus, 0) << many.err;
  EXPECT_EQ(Occurrences(many.out, " 200 "), 20) << many.out;

  const std::string log = httpd.OutputOnce("\"GET /big.bin HTTP/2.0\" 200 " + size);
  EXPECT_NE(log.find("\"POST /prg/hello HTTP/2.0\" 200 4 \"-\" \"curl/"), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /big.bin HTTP/2.0\" 206 100 "), std::string::npos) << log;
  EXPECT_NE(log.find("\"GET /style.css HTTP/1.1\" 200 18 "), std::string::npos) << log;
}

TEST_F(lwhttpdH2, ABusyPoolAnswers503OverHttp2) {
  HttpdProcess httpd(scratch_, "", TlsListen({"--workers", "1", "--queue", "0"}));
  ASSERT_GT(httpd.Port(), 0);
  // A probe can take the only place just before the slow request arrives, which is then the one
  // refused; the round is then played again.
  for (int round = 0; round < 5; ++round) {
    auto slow = std::async(std::launch::async, [&] {
      return Curl({"--http2", "-w", "\n%{http_code}", Url(httpd, "/prg/slow?ms=3000")});
    });
    // Asked again until the slow request holds the only place and there is no room to wait.
    std::string busy;
    const bool refused = WaitFor([&] {
      if (slow.wait_for(0s) == std::future_status::ready) return true;
      busy = Curl({"--http2", "-i", Url(httpd, "/prg/hello")}).out;
      return busy.rfind("HTTP/2 503", 0) == 0;
    }, 2500ms);
    const lwtest::ProgramResult done = slow.get();
    const std::string slowStatus = done.out.substr(done.out.rfind('\n') + 1);
    if (slowStatus == "503") continue;
    EXPECT_TRUE(refused && busy.rfind("HTTP/2 503", 0) == 0) << busy;
    EXPECT_NE(busy.find("retry-after: 1\r\n"), std::string::npos) << busy;
    EXPECT_EQ(slowStatus, "200") << done.out << done.err;
    return;
  }
  FAIL() << "every round's slow request was refused";
}

struct HostileRow {
  const char* name;     // the case of h2_hostile.py
  const char* outcome;  // how the server must end it
  double seconds;       // within this long
};

// Read and write time-outs of 1 s: a stream opened and never finished, and a response whose
// window is never opened, are reset after about that long.
TEST_F(lwhttpdH2, HostileClientsEndWithinBoundsOfTimeAndMemory) {
  // Far more than the kernel's socket buffers hold (sparse: it costs no disk).
  std::ofstream(scratch_ / "www/huge.bin").close();
  fs::resize_file(scratch_ / "www/huge.bin", 256 << 20);
  HttpdProcess httpd(scratch_, "", TlsListen({"--read-timeout", "1000", "--write-timeout", "1000"}));
  ASSERT_GT(httpd.Port(), 0);
  const HostileRow rows[] = {
      {"rapid_reset", "goaway:", 5},          // nghttp2's reset rate limit
      {"continuation_flood", "goaway:", 5},   // more CONTINUATION frames than allowed
      {"hpack_bomb", "status:431", 5},        // the decoded list is bounded, not the block
      {"large_header_list", "status:431", 5},
      {"large_body_declared", "status:413", 5},
      {"large_body_streamed", "status:413", 10},
      {"many_bodies", "status:503", 10},      // 4 body limits held per connection at most
      {"ping_flood", "goaway:11", 5},         // ENHANCE_YOUR_CALM
      {"settings_flood", "goaway:11", 5},
      {"empty_data_flood", "goaway:11", 5},
      {"zero_window", "reset:8", 4},          // CANCEL after the write time-out
      {"unread_socket", "closed", 10},        // closed after the write time-out
      {"unfinished_stream", "reset:8", 4},    // CANCEL after the read time-out
      {"too_many_streams", "reset:7", 5},     // REFUSED_STREAM past 100 open
      {"idle", "goaway:0", 4},                // closed after the read time-out
  };
  const std::string script = lwtest::SourceDir() + "/platform/httpd/tests/h2_hostile.py";
  for (const HostileRow& row : rows) {
    SCOPED_TRACE(row.name);
    const lwtest::ProgramResult result = lwtest::RunProgram(
        {"/usr/bin/python3", script, "--port", std::to_string(httpd.Port()), "--pid", std::to_string(httpd.Pid()),
         row.name},
        "", {}, 30s);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    std::istringstream line(result.out);
    std::string name, outcome, seconds, growth;
    line >> name >> outcome >> seconds >> growth;
    EXPECT_EQ(outcome.rfind(row.outcome, 0), 0u) << result.out;
    EXPECT_LT(std::stod(seconds.substr(seconds.find('=') + 1)), row.seconds) << result.out;
    EXPECT_LT(std::stod(growth.substr(growth.find('=') + 1)), 32.0) << result.out;
  }
  // Still serving, over both protocols.
  for (const char* protocol : {"--http2", "--http1.1"}) {
    const lwtest::ProgramResult after = Curl({protocol, "-w", "\n%{http_code}", Url(httpd, "/style.css")});
    EXPECT_EQ(after.out.substr(after.out.rfind('\n') + 1), "200") << protocol << after.err;
  }
}

}  // namespace
