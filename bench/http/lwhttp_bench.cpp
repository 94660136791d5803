// The client side of the HTTP benchmarks: one large body, or many small GETs on one client.
//
//   lwhttp_bench big <url>              fetch once, print bytes and seconds
//   lwhttp_bench small <url> <count>    fetch <count> times on one client (one connection)
//   lwhttp_bench gzip <url>             fetch once asking for a compressed body, decoded in memory
//
// Exits 1 when a fetch fails or answers other than 200, so a benchmark never times failures.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lwHTTPClient.h"
#include "lwHTTPResponse.h"

namespace {

// Above the largest body the benchmark fetches (256 MiB), below anything absurd.
constexpr uint64_t kBodyLimit = uint64_t{2} << 30;
constexpr long kMaxCount = 10'000'000;

int Usage() {
  std::fprintf(stderr, "usage: lwhttp_bench big <url>\n       lwhttp_bench small <url> <count>\n"
                       "       lwhttp_bench gzip <url>\n");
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

int Run(const std::string& url, long count, bool compressed = false) {
  lwHTTPClient client;
  client.SetBodyLimit(kBodyLimit);
  client.SetAcceptEncoding(compressed);
  auto started = std::chrono::steady_clock::now();
  int64_t bytes = 0;
  for (long i = 0; i < count; ++i) {
    int64_t got = Fetch(client, url);
    if (got < 0) return 1;
    bytes += got;
  }
  std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  std::printf("requests %ld bytes %lld seconds %.6f\n", count, static_cast<long long>(bytes),
              seconds.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string mode = argv[1];
  if (mode == "big" && argc == 3) return Run(argv[2], 1);
  if (mode == "gzip" && argc == 3) return Run(argv[2], 1, true);
  if (mode == "small" && argc == 4) {
    char* end = nullptr;
    long count = std::strtol(argv[3], &end, 10);
    if (*end != '\0' || count < 1 || count > kMaxCount) return Usage();
    return Run(argv[2], count);
  }
  return Usage();
}
