// The client side of the HTTP benchmarks: one large body, or many small GETs on one client.
//
//   lwhttp_bench big <url>                        fetch once, print bytes and seconds
//   lwhttp_bench small <url> <count>              fetch <count> times on one client
//   lwhttp_bench gzip <url>                       fetch once asking for a compressed body,
//                                                 decoded in memory
//   lwhttp_bench threads <url> <count> <threads>  <count> fetches shared by <threads> threads
//                                                 on one client (HTTP/2 streams of one
//                                                 connection, or the HTTP/1.1 pool)
// LW_BENCH_HTTP1=1 in the environment turns HTTP/2 off (HTTP/1.1 over TLS as well).
//
// Exits 1 when a fetch fails or answers other than 200, so a benchmark never times failures.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lwHTTPClient.h"
#include "lwHTTPResponse.h"

namespace {

// Above the largest body the benchmark fetches (256 MiB), below anything absurd.
constexpr uint64_t kBodyLimit = uint64_t{2} << 30;
constexpr long kMaxCount = 10'000'000;

int Usage() {
  std::fprintf(stderr,
               "usage: lwhttp_bench big <url>\n       lwhttp_bench small <url> <count>\n"
               "       lwhttp_bench gzip <url>\n"
               "       lwhttp_bench threads <url> <count> <threads>\n");
  return 2;
}

// One GET; the body's size, or -1 after printing why it failed.
int64_t Fetch(lwHTTPClient& client, const std::string& url) {
  std::unique_ptr<lwHTTPResponse> response = client.Execute(url);
  if (!response) {
    std::fprintf(stderr, "lwhttp_bench: %s: %s\n", client.ErrorSource().c_str(),
                 client.ErrorMessage().c_str());
    return -1;
  }
  if (response->StatusCode != 200) {
    std::fprintf(stderr, "lwhttp_bench: %s answered %s\n", url.c_str(),
                 response->StartLine.c_str());
    return -1;
  }
  return static_cast<int64_t>(response->Content.size());
}

void SetUp(lwHTTPClient& client) {
  client.SetBodyLimit(kBodyLimit);
  const char* http1 = std::getenv("LW_BENCH_HTTP1");
  if (http1 && std::string(http1) == "1") client.SetHTTP2(false);
}

int Run(const std::string& url, long count, long threadCount = 1, bool compressed = false) {
  lwHTTPClient client;
  SetUp(client);
  client.SetAcceptEncoding(compressed);
  auto started = std::chrono::steady_clock::now();
  std::atomic<int64_t> bytes = 0;
  std::atomic<long> next = 0;
  std::atomic<bool> failed = false;
  const auto work = [&] {
    while (!failed && next++ < count) {
      const int64_t got = Fetch(client, url);
      if (got < 0) failed = true;
      bytes += got;
    }
  };
  std::vector<std::thread> threads;
  for (long t = 1; t < threadCount; ++t) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  if (failed) return 1;
  std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  std::printf("requests %ld bytes %lld seconds %.6f\n", count, static_cast<long long>(bytes.load()),
              seconds.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string mode = argv[1];
  if (mode == "big" && argc == 3) return Run(argv[2], 1);
  if (mode == "gzip" && argc == 3) return Run(argv[2], 1, 1, true);
  if (mode == "small" && argc == 4) {
    char* end = nullptr;
    long count = std::strtol(argv[3], &end, 10);
    if (*end != '\0' || count < 1 || count > kMaxCount) return Usage();
    return Run(argv[2], count);
  }
  if (mode == "threads" && argc == 5) {
    char* end = nullptr;
    long count = std::strtol(argv[3], &end, 10);
    if (*end != '\0' || count < 1 || count > kMaxCount) return Usage();
    long threads = std::strtol(argv[4], &end, 10);
    if (*end != '\0' || threads < 1 || threads > 256) return Usage();
    return Run(argv[2], count, threads);
  }
  return Usage();
}
