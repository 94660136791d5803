// The page faulter populates a buffer's pages while another thread fills it: what the filler
// wrote must stay exactly as written, wherever the two meet.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "lwPageFaulter.h"

using namespace lw::detail;

namespace {

TEST(lwPageFaulter, NeverChangesWhatTheFillerWrote) {
  constexpr size_t kSize = size_t{48} << 20;
  constexpr size_t kStep = size_t{1} << 20;
  const std::unique_ptr<char[]> buffer(new char[kSize]);  // not yet written: no pages yet
  char* data = buffer.get();
  {
    lwPageFaulter faulter(data, kSize, size_t{8} << 20);
    for (size_t at = 0; at < kSize; at += kStep) {
      for (size_t i = at; i < at + kStep; ++i) data[i] = static_cast<char>((i * 7 + 3) & 0xff);
      faulter.Filled(at + kStep);
    }
  }
  size_t wrong = 0;
  for (size_t i = 0; i < kSize; ++i) wrong += data[i] != static_cast<char>((i * 7 + 3) & 0xff);
  EXPECT_EQ(wrong, 0u);
}

TEST(lwPageFaulter, StopsWhenDestroyedBeforeTheEnd) {
  constexpr size_t kSize = size_t{8} << 20;
  const std::unique_ptr<char[]> buffer(new char[kSize]);
  lwPageFaulter faulter(buffer.get(), kSize, size_t{1} << 20);
  faulter.Filled(4096);
}  // the destructor joins a thread that waits for progress

}  // namespace
