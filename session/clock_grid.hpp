#pragma once
// Deadlines on one grid of the steady clock. The periodic tasks of a session
// take their deadlines from it, so that where one period divides another
// their timers fall due at the same instants and one wake-up of the core's
// thread serves them all, instead of one wake-up each.
#include <chrono>

namespace ladderscope {

// The first multiple of `period` (counted from the clock's epoch) after
// `now`: grid points already past are skipped, never bunched.
template <class TimePoint, class Rep, class Ratio>
TimePoint next_on_grid(TimePoint now, std::chrono::duration<Rep, Ratio> period) {
    const auto since_epoch = now.time_since_epoch();
    return TimePoint((since_epoch / period + 1) * period);
}

}  // namespace ladderscope
