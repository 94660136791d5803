// The total-time limit of one client call: a deadline that every wait of the call (the pool,
// name resolution, connect, TLS, the request, the response and its decoding) ends by, and the
// one failure a wait cut short by it reports: ReadTimeout, "the whole exchange took longer than
// 30 s". Only a time-out becomes that failure; any other (BodyTooLarge, a reset) stays what it
// was, even when it came after the limit.
#pragma once

#include <chrono>
#include <optional>

#include "lwByteSource.h"
#include "lwErrorState.h"

namespace lw::detail {

class lwTotalTime {
 public:
  lwTotalTime() = default;  // no limit
  // From now; a length of 0 sets no limit.
  explicit lwTotalTime(std::chrono::milliseconds length);

  bool Limited() const { return deadline_.has_value(); }
  // The deadline, or the far future without a limit.
  Clock::time_point Until() const { return deadline_.value_or(Clock::time_point::max()); }
  // The earlier of the two: a step's own deadline, bounded by the total one.
  lwDeadline Bound(const lwDeadline& step) const;
  bool Passed() const;
  lwFailure Failure() const;
  // Makes a time-out that ended at or past the deadline the total-time failure; true when it did.
  bool Explain(lwFailure& failure) const;

 private:
  std::optional<Clock::time_point> deadline_;
  std::chrono::milliseconds length_{0};
};

}  // namespace lw::detail
