// The access log's writer: a reader that stops reading never blocks a request; what could not
// be buffered is counted and reported once the log is read again.
#include "lwAccessLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string ReadAvailable(int fd, std::chrono::milliseconds within) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + within;
  char chunk[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    std::this_thread::sleep_for(5ms);
  }
  return text;
}

TEST(AccessLog, AStalledReaderCostsLinesNotTime) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
  {
    lw::detail::AccessLog log(pipeEnds[1], 64 * 1024);
    const std::string line(1000, 'x');
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) log.Write(line);  // 2 MB against a 64 KiB pipe and buffer
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    std::string text = ReadAvailable(pipeEnds[0], 500ms);
    log.Write("after");
    text += ReadAvailable(pipeEnds[0], 500ms);
    EXPECT_NE(text.find("access-log lines were dropped"), std::string::npos);
    EXPECT_NE(text.find("after\n"), std::string::npos);
    EXPECT_EQ(text.find(line + line), std::string::npos);  // whole lines only, each on its own
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

}  // namespace
