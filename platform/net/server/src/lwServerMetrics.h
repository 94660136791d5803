// What the server counts for its metrics address: answers by protocol and status class, their
// durations as a histogram, the 503s and the body bytes sent; recorded from every I/O thread
// with relaxed atomic additions only, and written out in the Prometheus text format together
// with the gauges read at that moment (open connections, running and queued entry points).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lw::detail {

class ServerMetrics {
 public:
  // The histogram's upper bounds, in seconds (the last bucket, +Inf, is implied).
  static constexpr std::array<double, 11> kBuckets = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                      0.25,  0.5,   1,    2.5,   10};
  enum class Protocol { Http10, Http11, Http2, kCount };

  // One answer: `status` as logged (negative: the answer could not be completed).
  void Record(Protocol protocol, int status, uint64_t bodyBytes, std::chrono::steady_clock::duration taken);

  struct Gauges {
    std::size_t openConnections = 0;
    int runningEntryPoints = 0;
    std::size_t queuedEntryPoints = 0;
  };
  // The whole exposition, "# HELP", "# TYPE" and samples, each line ending in "\n".
  std::string Render(const Gauges& gauges) const;

 private:
  static constexpr std::size_t kClasses = 5;  // 1xx .. 5xx
  static constexpr std::size_t kProtocols = static_cast<std::size_t>(Protocol::kCount);
  std::array<std::array<std::atomic<uint64_t>, kClasses>, kProtocols> requests_{};
  std::array<std::atomic<uint64_t>, kBuckets.size() + 1> buckets_{};  // not cumulative here
  std::atomic<uint64_t> durationMicros_{0};
  std::atomic<uint64_t> unavailable_{0};
  std::atomic<uint64_t> bytes_{0};
};

}  // namespace lw::detail
