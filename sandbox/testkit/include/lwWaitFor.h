// Waiting for what a test cannot wait on otherwise (a file appears, a process ends, a peer has
// received something): the condition is polled within a deadline.
#pragma once

#include <chrono>
#include <functional>

namespace lwtest {

// Polls `condition` every 5 ms until it holds (true) or the deadline has passed (false).
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(15));

}  // namespace lwtest
