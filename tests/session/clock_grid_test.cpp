#include "session/clock_grid.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

TimePoint at(std::chrono::nanoseconds since_epoch) { return TimePoint(since_epoch); }

TEST(ClockGrid, TheNextPointIsTheFirstMultipleAfterNowAndPeriodsThatDivideMeet) {
    struct Case {
        std::chrono::nanoseconds now;
        std::chrono::milliseconds period;
        std::chrono::nanoseconds expected;
    };
    const Case cases[] = {
        {0ns, 100ms, 100ms},                 // on a point: the next one
        {1ns, 100ms, 100ms},
        {99'999'999ns, 100ms, 100ms},
        {100ms, 100ms, 200ms},
        {1'234'567'891ns, 100ms, 1300ms},    // points already past are skipped
        {1'234'567'891ns, 200ms, 1400ms},
        {1'234'567'891ns, 1000ms, 2000ms},
        {3'600'000'000'123ns, 200ms, 3'600'200'000'000ns},  // an hour-old clock
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_on_grid(at(c.now), c.period), at(c.expected)) << c.now.count() << " ns, every " << c.period.count();
    }
    // A sample every 200 ms always falls on a 100 ms tick, and a report every
    // second on a sample: the same instants, so one wake-up serves them.
    for (auto now = 0ns; now < 3s; now += 37ms) {
        const auto sample = next_on_grid(at(now), 200ms);
        EXPECT_EQ((sample.time_since_epoch() % 100ms).count(), 0);
        EXPECT_EQ((next_on_grid(at(now), 1000ms).time_since_epoch() % 200ms).count(), 0);
    }
}

}  // namespace
}  // namespace ladderscope
