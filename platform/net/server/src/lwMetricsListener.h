// The metrics address: a listener of its own, on a thread of its own, that answers GET /metrics
// with what `render` gives (the Prometheus text format) and anything else with 404. Separate
// from the site's listener so that it can be bound to an address only the scraper reaches, and
// so that a busy site never keeps the scraper from an answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lw::detail {

class MetricsListener {
 public:
  MetricsListener();
  ~MetricsListener();  // Stop()
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // Listens on "HOST:PORT" (port 0: a free one) and starts answering; false with `error` set.
  bool Start(const std::string& hostAndPort, std::function<std::string()> render, std::string& error);
  uint16_t Port() const;
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lw::detail
