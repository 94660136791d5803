// Peak memory of a decompression bomb through lwHTTPClient: a loopback server answers one GET
// with a gzip or br body that expands far past the body limit, and the program reports how far
// the process's peak RSS (VmHWM, started over just before the call) rose above its RSS before
// the call while the client decoded it (it must fail with BodyTooLarge at the limit). Usage: lwdecode_bench gzip|br [limit MiB, default 64] [expands to MiB, default 4096
// for gzip, 1024 for br].
#include <brotli/encode.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "lwHTTPClient.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  return -1;
}

// Starts the peak RSS (VmHWM) over from the current RSS, so that building the bomb's own
// peak does not count.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// gzip members of 1 MiB of zeros each, one after another (as gzip allows): `mib` MiB decoded.
std::string GzipBomb(size_t mib) {
  const std::string zeros(kMiB, '\0');
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string member(deflateBound(&stream, zeros.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = reinterpret_cast<Bytef*>(member.data());
  stream.avail_out = static_cast<uInt>(member.size());
  deflate(&stream, Z_FINISH);
  member.resize(stream.total_out);
  deflateEnd(&stream);
  std::string bomb;
  bomb.reserve(member.size() * mib);
  for (size_t i = 0; i < mib; ++i) bomb += member;
  return bomb;
}

// One br stream of `mib` MiB of zeros, encoded a MiB at a time.
std::string BrotliBomb(size_t mib) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 24);
  const std::string zeros(kMiB, '\0');
  std::string bomb;
  uint8_t out[65536];
  for (size_t i = 0; i <= mib; ++i) {
    const bool last = i == mib;
    size_t availableIn = last ? 0 : zeros.size();
    const auto* nextIn = reinterpret_cast<const uint8_t*>(zeros.data());
    do {
      size_t availableOut = sizeof out;
      uint8_t* nextOut = out;
      BrotliEncoderCompressStream(state, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                  &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
      bomb.append(reinterpret_cast<char*>(out), sizeof out - availableOut);
    } while (availableIn > 0 || BrotliEncoderHasMoreOutput(state) ||
             (last && !BrotliEncoderIsFinished(state)));
  }
  BrotliEncoderDestroyInstance(state);
  return bomb;
}

// Answers one request on 127.0.0.1 with the response, then waits for the client to close.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) : response_(std::move(response)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotServer() {
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    std::string request;
    char bytes[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = read(fd, bytes, sizeof bytes);
      if (got <= 0) break;
      request.append(bytes, static_cast<size_t>(got));
    }
    for (size_t sent = 0; sent < response_.size();) {
      const ssize_t wrote = send(fd, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<size_t>(wrote);
    }
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    close(fd);
  }

  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string coding = argc > 1 ? argv[1] : "";
  if (coding != "gzip" && coding != "br") {
    std::fprintf(stderr, "usage: lwdecode_bench gzip|br [limit MiB] [expands to MiB]\n");
    return 2;
  }
  const size_t limitMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
  const size_t expandsMiB = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : coding == "gzip" ? 4096 : 1024;
  std::string response;
  {
    const std::string bomb = coding == "gzip" ? GzipBomb(expandsMiB) : BrotliBomb(expandsMiB);
    response = "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding +
               "\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\nConnection: close\r\n\r\n" + bomb;
  }
  OneShotServer server(std::move(response));
  lwHTTPClient client;
  client.SetAcceptEncoding(true);
  client.SetBodyLimit(uint64_t{limitMiB} * kMiB);
  const long before = StatusKiB("VmRSS");
  ResetPeak();
  const auto started = std::chrono::steady_clock::now();
  const auto answer = client.Execute("http://127.0.0.1:" + std::to_string(server.Port()) + "/");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double grewMiB = static_cast<double>(StatusKiB("VmHWM") - before) / 1024;
  std::printf("%s bomb of %zu MiB, limit %zu MiB: %s (%s) after %.2f s; peak RSS +%.1f MiB = %.2f x the limit\n",
              coding.c_str(), expandsMiB, limitMiB, answer ? "answered" : "failed",
              client.ErrorMessage().c_str(), seconds, grewMiB, grewMiB / static_cast<double>(limitMiB));
  return answer == nullptr && client.ErrorCode() == 14 ? 0 : 1;
}
