/*
 * Fixes one deadline at construction, cuts later steps' deadlines to it, and afterwards rewrites a
 * time-out if the clock has passed it.
 */
#include "lwTotalTime.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

namespace lw::detail {

namespace {

// The cause counts too, as a time-out may be filed under another lwNetError.
bool IsTimeOut(const lwFailure& failure) {
  return failure.error == lwNetError::ReadTimeout || failure.error == lwNetError::ConnectTimeout ||
         failure.cause == beast::error::timeout || failure.cause == asio::error::timed_out;
}

}  // namespace

lwTotalTime::lwTotalTime(std::chrono::milliseconds length) : length_(length) {
  if (length.count() > 0) deadline_ = Clock::now() + length;
}

// With 30 s in total, a step ending at 40 s is cut to 30 s and carries length_; on a tie the
// step's own deadline stays.
lwDeadline lwTotalTime::Bound(const lwDeadline& step) const {
  if (!deadline_ || step.at <= *deadline_) return step;
  return lwDeadline{*deadline_, length_};
}

bool lwTotalTime::Passed() const { return deadline_ && Clock::now() >= *deadline_; }

lwFailure lwTotalTime::Failure() const {
  return lwFail(lwNetError::ReadTimeout,
                "the whole exchange took longer than " + lwDurationText(length_),
                asio::error::timed_out);
}

bool lwTotalTime::Explain(lwFailure& failure) const {
  if (!failure || !IsTimeOut(failure) || !Passed()) return false;
  failure = Failure();
  return true;
}

}  // namespace lw::detail
