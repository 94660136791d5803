// The Prometheus text exposition format (version 0.0.4): per metric family a HELP and a TYPE
// line, then its samples; a histogram's buckets are cumulative, end with le="+Inf", and come
// with _sum and _count.
#include "lwServerMetrics.h"

#include <cstdio>

namespace lw::detail {
namespace {

// Adds finished answers to atomic counters and turns those into text on demand. Record puts an
// answer into one protocol-and-class cell, one duration bucket and the running totals; Render
// loads the same atomics and takes the gauges from its caller. The loads are separate and relaxed,
// so a Render that overlaps a Record may show part of an answer's counts without the rest. Both
// name tables are read by index, so this one must keep the order of Protocol.
constexpr const char* kProtocolNames[] = {"HTTP/1.0", "HTTP/1.1", "HTTP/2"};
constexpr const char* kClassNames[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};

void Family(std::string& text, const char* name, const char* type, const char* help) {
  text += "# HELP ";
  text += name;
  text += ' ';
  text += help;
  text += "\n# TYPE ";
  text += name;
  text += ' ';
  text += type;
  text += '\n';
}

void Sample(std::string& text, const std::string& nameAndLabels, uint64_t value) {
  text += nameAndLabels;
  text += ' ';
  text += std::to_string(value);
  text += '\n';
}

// %g drops trailing zeros, so the bounds become labels such as 0.001, 2.5 and 10.
std::string Seconds(double value) {
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g", value);
  return shown;
}

}  // namespace

void ServerMetrics::Record(Protocol protocol, int status, uint64_t bodyBytes,
                           std::chrono::steady_clock::duration taken) {
  constexpr auto relaxed = std::memory_order_relaxed;
  if (status < 0) status = -status;  // logged as not completed: still counted by its status
  // 404 gives 404 / 100 - 1 = 3, "4xx"; a status outside 100..599 goes to 4, "5xx", which keeps
  // the index in range.
  const std::size_t statusClass = status >= 100 && status < 600 ? static_cast<std::size_t>(status / 100 - 1) : 4;
  requests_[static_cast<std::size_t>(protocol)][statusClass].fetch_add(1, relaxed);
  if (status == 503) unavailable_.fetch_add(1, relaxed);
  bytes_.fetch_add(bodyBytes, relaxed);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(taken).count();
  // A negative count would wrap to a huge number in the unsigned sum.
  const uint64_t spent = micros > 0 ? static_cast<uint64_t>(micros) : 0;
  durationMicros_.fetch_add(spent, relaxed);
  // Bounds are inclusive: 5000 microseconds stay in the 0.005 bucket, 30000 move on to 0.05 at
  // index 4. Beyond 10 seconds the index ends at kBuckets.size(), the extra slot for +Inf.
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && static_cast<double>(spent) > kBuckets[bucket] * 1e6) ++bucket;
  buckets_[bucket].fetch_add(1, relaxed);
}

std::string ServerMetrics::Render(const Gauges& gauges) const {
  constexpr auto relaxed = std::memory_order_relaxed;
  std::string text;
  text.reserve(4096);
  Family(text, "lwhttpd_requests_total", "counter", "Requests answered, by protocol and status class.");
  for (std::size_t p = 0; p < kProtocols; ++p) {
    for (std::size_t c = 0; c < kClasses; ++c) {
      Sample(text, std::string("lwhttpd_requests_total{protocol=\"") + kProtocolNames[p] + "\",code=\"" +
                       kClassNames[c] + "\"}",
             requests_[p][c].load(relaxed));
    }
  }
  Family(text, "lwhttpd_request_duration_seconds", "histogram",
         "Time from a request's first byte to its answer's last.");
  uint64_t cumulative = 0;
  for (std::size_t b = 0; b <= kBuckets.size(); ++b) {
    // Stored counts of 2, 3 and 1 are written as 2, 5 and 6.
    cumulative += buckets_[b].load(relaxed);
    const std::string bound = b < kBuckets.size() ? Seconds(kBuckets[b]) : "+Inf";
    Sample(text, "lwhttpd_request_duration_seconds_bucket{le=\"" + bound + "\"}", cumulative);
  }
  char sum[48];
  std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(durationMicros_.load(relaxed)) / 1e6);
  text += "lwhttpd_request_duration_seconds_sum ";
  text += sum;
  text += '\n';
  // Reusing the running sum keeps the count equal to the +Inf sample even while answers are being
  // recorded.
  Sample(text, "lwhttpd_request_duration_seconds_count", cumulative);
  Family(text, "lwhttpd_unavailable_total", "counter", "Answers with status 503 (busy, or stopping).");
  Sample(text, "lwhttpd_unavailable_total", unavailable_.load(relaxed));
  Family(text, "lwhttpd_sent_bytes_total", "counter", "Body bytes of the answers sent.");
  Sample(text, "lwhttpd_sent_bytes_total", bytes_.load(relaxed));
  Family(text, "lwhttpd_open_connections", "gauge", "Client connections open now.");
  Sample(text, "lwhttpd_open_connections", gauges.openConnections);
  Family(text, "lwhttpd_running_entry_points", "gauge", "Plug-in entry points running now.");
  // The gauge is a signed int; a negative one would turn into a huge number in the cast.
  Sample(text, "lwhttpd_running_entry_points", static_cast<uint64_t>(gauges.runningEntryPoints > 0 ? gauges.runningEntryPoints : 0));
  Family(text, "lwhttpd_queued_entry_points", "gauge", "Entry-point requests waiting for a worker.");
  Sample(text, "lwhttpd_queued_entry_points", gauges.queuedEntryPoints);
  return text;
}

}  // namespace lw::detail
