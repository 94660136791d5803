// An event loop whose thread is lent to long calls, with the watcher that hands the loop over:
// the loop goes on while a call blocks, the thread that ran the call parks as the next spare
// (no new thread per handover), quick calls keep their thread, and what escapes goes to the
// reporter.
#include "lwLoopThreads.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lwBlockingCallWatch.h"
#include "lwWaitFor.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using lw::detail::BlockingCallWatch;
using lw::detail::LoopThreads;
using lwtest::WaitFor;

// One loop with its threads, watched with a patience of a millisecond, as the server has them.
class LoopThreadsTest : public ::testing::Test {
 protected:
  explicit LoopThreadsTest(std::chrono::microseconds patience = std::chrono::microseconds(1000))
      : watch_(patience) {
    threads_.Start();
    watch_.Start({&threads_});
  }
  ~LoopThreadsTest() override {
    watch_.Stop();
    keepRunning_.reset();
    io_.stop();
    threads_.Join();
  }

  // Runs `work` as a handler of the loop and waits until it has run.
  void OnLoop(std::function<void()> work) {
    std::atomic<bool> ran{false};
    asio::post(io_, [&] {
      work();
      ran = true;
    });
    ASSERT_TRUE(WaitFor([&] { return ran.load(); }, 10s));
  }

  std::vector<std::string> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning_{io_.get_executor()};
  BlockingCallWatch watch_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
  LoopThreads threads_{io_, watch_, [this](const std::string& report) {
                         std::lock_guard lock(mutex_);
                         reports_.push_back(report);
                       }};
};

TEST_F(LoopThreadsTest, ALongCallHandsTheLoopToTheSpareWhichTheCallsThreadThenBecomes) {
  std::set<std::thread::id> loopThreads;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(WaitFor([&] { return threads_.HasSpare(); }, 10s));
    std::atomic<bool> probed{false};
    std::atomic<bool> ranDuringTheCall{false};
    std::atomic<bool> keptTheLoop{true};
    std::atomic<bool> posted{false};
    std::thread::id caller;
    std::thread::id prober;
    asio::post(io_, [&] {
      caller = std::this_thread::get_id();
      const bool kept = LoopThreads::Current()->RunBlocking([&] {
        // Until a handler queued behind this one has run: only another thread can run it.
        ranDuringTheCall = WaitFor([&] { return probed.load(); }, 10s);
      });
      keptTheLoop = kept;
      if (kept) return;
      asio::post(io_, [&] { posted = true; });  // what the call's handler still has to do
      LoopThreads::Leave();
    });
    asio::post(io_, [&] {
      prober = std::this_thread::get_id();
      probed = true;
    });
    ASSERT_TRUE(WaitFor([&] { return posted.load(); }, 10s));
    EXPECT_TRUE(ranDuringTheCall);
    EXPECT_FALSE(keptTheLoop);
    EXPECT_NE(caller, prober);
    loopThreads.insert(caller);
    loopThreads.insert(prober);
  }
  // The loop's first thread and its spare, taking turns.
  EXPECT_EQ(threads_.ThreadsStarted(), 2u);
  EXPECT_EQ(loopThreads.size(), 2u);
  EXPECT_TRUE(Reports().empty());
}

// The same with a patience no call here reaches, however the machine's load delays it: no call
// is handed over, whatever happens inside it.
class PatientLoopThreadsTest : public LoopThreadsTest {
 protected:
  PatientLoopThreadsTest() : LoopThreadsTest(std::chrono::seconds(600)) {}
};

TEST_F(PatientLoopThreadsTest, AQuickCallKeepsItsThread) {
  for (int i = 0; i < 100; ++i) {
    OnLoop([] { EXPECT_TRUE(LoopThreads::Current()->RunBlocking([] {})); });
  }
  EXPECT_EQ(threads_.CallsBegun(), 100u);
  EXPECT_EQ(threads_.ThreadsStarted(), 2u);
}

// After the watcher has had nothing to watch for a while (it sleeps then), a call that blocks
// wakes it and is handed over as before.
TEST_F(LoopThreadsTest, TheWatcherWakesForACallAfterAnIdleTime) {
  std::this_thread::sleep_for(200ms);  // the idle time is what is tested, not a wait for an event
  std::atomic<bool> probed{false};
  std::atomic<bool> left{false};
  asio::post(io_, [&] {
    if (LoopThreads::Current()->RunBlocking([&] { WaitFor([&] { return probed.load(); }, 10s); })) return;
    left = true;
    LoopThreads::Leave();
  });
  asio::post(io_, [&] { probed = true; });
  EXPECT_TRUE(WaitFor([&] { return left.load(); }, 10s));
}

TEST_F(PatientLoopThreadsTest, WhatEscapesGoesToTheReporterAndTheLoopGoesOn) {
  OnLoop([] { EXPECT_TRUE(LoopThreads::Current()->RunBlocking([] { throw std::runtime_error("from the call"); })); });
  asio::post(io_, [] { throw std::runtime_error("from a handler"); });
  asio::post(io_, [] { throw 42; });
  OnLoop([] {});  // the loop still runs handlers
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], "lwWebServer: a blocking call on an I/O thread threw: from the call");
  EXPECT_EQ(reports[1], "lwWebServer: an I/O thread caught: from a handler");
  EXPECT_EQ(reports[2], "lwWebServer: an I/O thread caught an unknown exception");
}

}  // namespace
