// CHECKOUT posts against a payment gateway that answers after 50 ms: each post waits for the
// gateway on its worker thread, so requests per second must grow with the number of workers.
//
//   build/default/bench/checkout/checkout_post_bench [SECONDS]      (default 5 per run)
//
// For 1, 2, 4 and 8 worker threads it starts lwhttpd with webcheckout against the sandbox
// gateway (--delay-ms 50) and runs `wrk -t4 -c32 -d<SECONDS>s` posting the order form. Prints
// one line per run and exits 1 when a run does not beat the one with half the workers by 1.5x.
// Meanwhile a second wrk (-t1 -c4) fetches /style.css from the same server: its p99 shows that
// files stay fast while every worker waits on the gateway (the aim is under 5 ms). Each run
// also shows its requests per second against the ideal, workers / 50 ms.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CheckoutShop.h"
#include "SandboxGateway.h"
#include "lwProgramRun.h"

using namespace checkouttest;

namespace {

constexpr int kGatewayDelayMs = 50;
constexpr double kGrowthPerDoubling = 1.5;  // ideal is 2; the gateway and TLS take their share

struct Run {
  int workers = 0;
  double requestsPerSecond = 0;
  std::string latency;  // wrk's average and max
  std::string errors;   // wrk's non-2xx and socket error lines
  std::string fileP99;  // of /style.css, fetched at the same time
};

bool Measure(const std::string& gatewayBase, int workers, int seconds, Run& run) {
  auto shop = CheckoutShop::Start(ShopOptions::For(gatewayBase, workers));
  if (!shop) return false;
  lwtest::ProgramResult files;
  std::thread fileFetcher([&] {
    files = lwtest::RunProgram({"wrk", "-t1", "-c4", "-d" + std::to_string(seconds) + "s", "--latency",
                                shop->Url("/style.css")},
                               "", {}, std::chrono::seconds(seconds + 30));
  });
  const auto result = lwtest::RunProgram(
      {"wrk", "-t4", "-c32", "-d" + std::to_string(seconds) + "s", "-s", LW_BENCH_DIR "/post.lua",
       shop->Url("/prg/checkout")},
      "", {}, std::chrono::seconds(seconds + 30));
  std::smatch match;
  if (result.exitStatus != 0 ||
      !std::regex_search(result.out, match, std::regex("Requests/sec:\\s+([0-9.]+)"))) {
    std::fprintf(stderr, "wrk failed:\n%s%s\n", result.out.c_str(), result.err.c_str());
    return false;
  }
  fileFetcher.join();
  std::smatch p99;
  if (std::regex_search(files.out, p99, std::regex("99%\\s+(\\S+)"))) run.fileP99 = p99[1].str();
  run.workers = workers;
  run.requestsPerSecond = std::stod(match[1].str());
  if (std::regex_search(result.out, match, std::regex("Latency\\s+(\\S+)\\s+\\S+\\s+(\\S+)")))
    run.latency = "avg " + match[1].str() + ", max " + match[2].str();
  for (const char* what : {"Non-2xx or 3xx responses: [0-9]+", "Socket errors: [^\n]+"}) {
    if (std::regex_search(result.out, match, std::regex(what))) run.errors += match[0].str() + " ";
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  TrustSandboxCa();
  auto gateway = SandboxGateway::Start(ShippedSettingsFile(), kGatewayDelayMs);
  if (!gateway) return 1;

  std::vector<Run> runs;
  for (int workers : {1, 2, 4, 8}) {
    Run run;
    if (!Measure(gateway->BaseUrl(), workers, seconds, run)) return 1;
    const double ideal = run.workers * 1000.0 / kGatewayDelayMs;
    std::printf("workers %d: %8.1f requests/s (%.0f%% of %.0f)  latency %s  /style.css p99 %s  %s\n",
                run.workers, run.requestsPerSecond, 100.0 * run.requestsPerSecond / ideal, ideal,
                run.latency.c_str(), run.fileP99.c_str(), run.errors.c_str());
    std::fflush(stdout);
    runs.push_back(run);
  }
  bool grows = true;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    const double growth = runs[i].requestsPerSecond / runs[i - 1].requestsPerSecond;
    std::printf("%d -> %d workers: x%.2f\n", runs[i - 1].workers, runs[i].workers, growth);
    grows = grows && growth >= kGrowthPerDoubling;
  }
  std::printf("%s: requests per second %s with the number of workers\n", grows ? "PASS" : "FAIL",
              grows ? "grow" : "do not grow enough");
  return grows ? 0 : 1;
}
