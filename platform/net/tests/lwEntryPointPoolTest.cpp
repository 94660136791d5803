// The entry-point threads: a full pool and queue refuse more work, a closed pool drops what is
// queued and takes nothing new.
#include "lwEntryPointPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using lw::detail::EntryPointPool;
using namespace std::chrono_literals;

TEST(EntryPointPool, QueuesUpToItsLimitThenRefusesAndDropsTheQueueWhenClosed) {
  EntryPointPool pool(2, 1);
  pool.Start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> ran{0};
  auto blocking = [&] {
    ++started;
    released.wait();
    ++ran;
  };
  ASSERT_TRUE(pool.Submit(blocking));
  ASSERT_TRUE(pool.Submit(blocking));
  while (started < 2) std::this_thread::sleep_for(1ms);
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> droppedAlive = dropped;
  EXPECT_TRUE(pool.Submit([dropped, &ran] { ++ran; }));  // the one queue place
  dropped.reset();
  EXPECT_FALSE(pool.Submit([&ran] { ++ran; }));
  EXPECT_FALSE(pool.WaitIdle(std::chrono::steady_clock::now() + 20ms));

  pool.Close();
  EXPECT_TRUE(droppedAlive.expired());  // the queued job went unrun, its captures with it
  EXPECT_FALSE(pool.Submit([&ran] { ++ran; }));
  release.set_value();
  EXPECT_TRUE(pool.WaitIdle(std::chrono::steady_clock::now() + 5s));
  pool.Join();
  EXPECT_EQ(ran, 2);
}

// An I/O thread that runs an entry point itself takes one of the same places as the pool's
// threads: a job submitted meanwhile waits for it, and runs once it is left.
TEST(EntryPointPool, CallsRunByTheCallerTakePlacesFromTheSameCount) {
  EntryPointPool pool(1, 1);
  pool.Start();
  ASSERT_TRUE(pool.TryEnter());
  EXPECT_FALSE(pool.TryEnter());
  std::atomic<bool> ran{false};
  EXPECT_TRUE(pool.Submit([&ran] { ran = true; }));
  EXPECT_FALSE(pool.WaitIdle(std::chrono::steady_clock::now() + 50ms));
  EXPECT_FALSE(ran);
  pool.Leave();
  EXPECT_TRUE(pool.WaitIdle(std::chrono::steady_clock::now() + 5s));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(pool.TryEnter());
  pool.Leave();
}

}  // namespace
