// The registry of open connections: no destructor runs under its lock (a sweep that drops the
// last owner of a connection used to deadlock the server), and the limits make room by closing
// the longest-idle connection.
#include "lwSessionRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>

namespace {

using lw::detail::Session;
using lw::detail::SessionRegistry;
using namespace std::chrono_literals;

class FakeSession : public Session {
 public:
  explicit FakeSession(SessionRegistry& registry, std::size_t shard = 0) : registry_(registry), shard_(shard) {}
  ~FakeSession() override { registry_.Remove(this, shard_); }

  void CloseWhenIdle() override { ++closeRequests; }
  bool Overdue(Clock::time_point) const override {
    if (onOverdue) onOverdue();
    return overdue;
  }
  void Expire() override { ++expiries; }
  void Abort() override { ++aborts; }
  Clock::rep IdleSince() const override { return idleSince; }

  std::function<void()> onOverdue;
  bool overdue = false;
  Clock::rep idleSince = kNotIdle;
  int closeRequests = 0;
  int expiries = 0;
  int aborts = 0;

 private:
  SessionRegistry& registry_;
  std::size_t shard_;
};

// Runs `step` on a thread of its own; a step still running after 5 s is a deadlock, and the
// test binary ends rather than hang.
void WithoutDeadlock(const std::function<void()>& step) {
  auto done = std::async(std::launch::async, step);
  if (done.wait_for(5s) != std::future_status::ready) {
    std::cerr << "deadlock: the registry step did not return within 5 s" << std::endl;
    std::abort();
  }
}

TEST(SessionRegistry, ASweepThatReleasesTheLastOwnerOfAConnectionGoesOn) {
  SessionRegistry registry(10, 0);
  for (bool overdue : {false, true}) {
    SCOPED_TRACE(overdue);
    auto session = std::make_shared<FakeSession>(registry);
    ASSERT_TRUE(registry.Add(session, "127.0.0.1"));
    // The connection ends on another thread while the sweep looks at it: the sweep's own
    // reference is the last one.
    session->overdue = overdue;
    std::shared_ptr<FakeSession>* owner = &session;
    session->onOverdue = [owner] { owner->reset(); };
    WithoutDeadlock([&] { registry.ExpireOverdue(Session::Clock::now()); });
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(registry.Count(), 0u);
  }
  // The stop walks the connections the same way.
  auto session = std::make_shared<FakeSession>(registry);
  ASSERT_TRUE(registry.Add(session, "127.0.0.1"));
  WithoutDeadlock([&] { registry.BeginStop(); });
  EXPECT_EQ(session->closeRequests, 1);
  EXPECT_FALSE(registry.Add(std::make_shared<FakeSession>(registry), "127.0.0.1"));
}

TEST(SessionRegistry, MakesRoomByClosingTheLongestIdleConnection) {
  SessionRegistry registry(3, 2);
  auto make = [&](Session::Clock::rep idleSince) {
    auto session = std::make_shared<FakeSession>(registry);
    session->idleSince = idleSince;
    return session;
  };
  auto busy = make(Session::kNotIdle);
  auto idleLong = make(100);
  auto idleShort = make(200);
  ASSERT_TRUE(registry.Add(busy, "10.0.0.1"));
  ASSERT_TRUE(registry.Add(idleLong, "10.0.0.2"));
  ASSERT_TRUE(registry.Add(idleShort, "10.0.0.3"));

  // The total limit: the connection idle longest goes, whoever the newcomer is.
  auto newcomer = make(Session::kNotIdle);
  EXPECT_TRUE(registry.Add(newcomer, "10.0.0.4"));
  EXPECT_EQ(idleLong->closeRequests, 1);
  EXPECT_EQ(idleShort->closeRequests, 0);
  idleLong.reset();
  EXPECT_EQ(registry.Count(), 3u);

  // One address's limit: only that address's idle connections make room for it.
  auto second = make(Session::kNotIdle);
  idleShort->idleSince = Session::kNotIdle;
  EXPECT_FALSE(registry.Add(second, "10.0.0.9"));  // all busy, total limit
  auto sameAddress = make(Session::kNotIdle);
  idleShort.reset();
  ASSERT_TRUE(registry.Add(sameAddress, "10.0.0.4"));  // the address's second connection
  auto third = make(Session::kNotIdle);
  EXPECT_FALSE(registry.Add(third, "10.0.0.4"));
  sameAddress->idleSince = 300;
  EXPECT_TRUE(registry.Add(third, "10.0.0.4"));
  EXPECT_EQ(sameAddress->closeRequests, 1);
  EXPECT_EQ(busy->closeRequests, 0);

  registry.ExpireAll();
  EXPECT_EQ(busy->aborts, 1);
  EXPECT_EQ(third->aborts, 1);
}

// Each event loop's connections are a shard of their own: a loop's sweep looks at its own only,
// while the limits count, and make room, across all of them.
TEST(SessionRegistry, ShardsAreSweptApartAndShareTheLimits) {
  SessionRegistry registry(2, 0, 2);
  auto make = [&](std::size_t shard, Session::Clock::rep idleSince) {
    auto session = std::make_shared<FakeSession>(registry, shard);
    session->idleSince = idleSince;
    session->overdue = true;
    return session;
  };
  auto idleLongOther = make(1, 100);
  auto idleShort = make(0, 200);
  ASSERT_TRUE(registry.Add(idleLongOther, "10.0.0.1", 1));
  ASSERT_TRUE(registry.Add(idleShort, "10.0.0.2", 0));
  registry.ExpireOverdue(Session::Clock::now(), 0);
  EXPECT_EQ(idleShort->expiries, 1);
  EXPECT_EQ(idleLongOther->expiries, 0);

  // Full: a newcomer on shard 0 closes the longest-idle connection, which is on shard 1.
  auto newcomer = make(0, Session::kNotIdle);
  ASSERT_TRUE(registry.Add(newcomer, "10.0.0.3", 0));
  EXPECT_EQ(idleLongOther->closeRequests, 1);
  EXPECT_EQ(idleShort->closeRequests, 0);
  idleLongOther.reset();  // its removal does not uncount it a second time
  EXPECT_EQ(registry.Count(), 2u);

  // Full again: a newcomer on shard 1 closes the one idle connection left, on shard 0.
  auto another = make(1, Session::kNotIdle);
  ASSERT_TRUE(registry.Add(another, "10.0.0.4", 1));
  EXPECT_EQ(idleShort->closeRequests, 1);
  idleShort.reset();
  EXPECT_EQ(registry.Count(), 2u);
  // Both counted connections are busy: a counting that went wrong would let this one in.
  EXPECT_FALSE(registry.Add(make(0, Session::kNotIdle), "10.0.0.5", 0));
}

}  // namespace
