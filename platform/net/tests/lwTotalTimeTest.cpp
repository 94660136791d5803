// The total-time limit of a call: past the deadline a time-out says the whole exchange took
// too long; any other failure stays what it is, however late it came.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

#include <thread>

#include "lwTotalTime.h"

using namespace lw::detail;
using namespace std::chrono_literals;

namespace {

TEST(lwTotalTime, OnlyATimeOutPastTheDeadlineBecomesTheTotalTimeFailure) {
  const lwTotalTime total(1ms);
  std::this_thread::sleep_until(total.Until());
  struct Case {
    lwFailure failure;
    bool explained;
  };
  const Case cases[] = {
      {lwFail(lwNetError::ReadTimeout, "nothing received within 30 s"), true},
      {lwFail(lwNetError::ConnectTimeout, "TLS handshake not done within 1 ms"), true},
      {lwFail(lwNetError::SendFailed, "not sent within 30 s", beast::error::timeout), true},
      {lwFail(lwNetError::NameResolution, "no answer within 1 ms", asio::error::timed_out), true},
      {lwFail(lwNetError::BodyTooLarge, "over the limit of 2000 bytes"), false},
      {lwFail(lwNetError::ClosedEarly, "the peer closed the connection"), false},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.failure.detail);
    const lwFailure before = c.failure;
    EXPECT_EQ(total.Explain(c.failure), c.explained);
    if (c.explained) {
      EXPECT_EQ(c.failure.error, lwNetError::ReadTimeout);
      EXPECT_EQ(c.failure.detail, "the whole exchange took longer than 1 ms");
    } else {
      EXPECT_EQ(c.failure.error, before.error);
      EXPECT_EQ(c.failure.detail, before.detail);
    }
  }
  // Before the deadline, or without a limit, a time-out is the step's own.
  lwFailure timeOut = lwFail(lwNetError::ReadTimeout, "nothing received within 30 s");
  EXPECT_FALSE(lwTotalTime(1h).Explain(timeOut));
  EXPECT_FALSE(lwTotalTime().Explain(timeOut));
  EXPECT_EQ(timeOut.detail, "nothing received within 30 s");
}

}  // namespace
