// lwWebSocket's side of the round-trip benchmark: connects, sends COUNT text messages one at a
// time, each after the echo of the one before, and prints the mean round trip.
//   lwws_bench URL COUNT WARMUP
#include <chrono>
#include <cstdio>
#include <string>

#include "lwWebSocket.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lwws_bench URL COUNT WARMUP   e.g. lwws_bench ws://127.0.0.1:8765/echo 10000 100\n");
    return 2;
  }
  const int count = std::stoi(argv[2]);
  const int warmup = std::stoi(argv[3]);
  const std::string payload = "round trip message of the benchmark";
  lwWebSocket socket;
  if (!socket.Connect(argv[1])) {
    std::fprintf(stderr, "lwWebSocket: %s\n", socket.ErrorMessage().c_str());
    return 1;
  }
  const auto roundTrip = [&] {
    if (socket.send(payload) < 0) return false;
    const auto echo = socket.Recv();
    return echo && *echo == payload;
  };
  for (int i = 0; i < warmup; ++i)
    if (!roundTrip()) return std::fprintf(stderr, "lwWebSocket: %s\n", socket.ErrorMessage().c_str()), 1;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    if (!roundTrip()) return std::fprintf(stderr, "lwWebSocket: %s\n", socket.ErrorMessage().c_str()), 1;
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - started;
  std::printf("lwWebSocket: %d round trips, mean %.1f us\n", count, took.count() / count);
  socket.close();
  return 0;
}
