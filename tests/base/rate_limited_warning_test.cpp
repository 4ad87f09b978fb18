// A warning a peer can make repeat: a few lines a second, the rest counted
// and reported once the next second begins, at flush, or when it goes.
#include "base/rate_limited_warning.hpp"

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimitedWarning::Clock;

TEST(RateLimitedWarning, AFloodIsAFewLinesASecondAndACountOfTheRest) {
    testing::LogCapture logs;
    const Clock::time_point t0{};
    {
        RateLimitedWarning warning(log::target(log::gui), "Skipping bad message", 3);
        // 10,000 in the first second: three lines, the rest counted.
        for (int i = 0; i < 10'000; ++i) warning.warn("bad " + std::to_string(i), t0 + i * 90us);
        EXPECT_EQ(logs.lines().size(), 3u);
        EXPECT_EQ(warning.held_back(), 9'997u);
        EXPECT_TRUE(logs.contains("Skipping bad message: bad 0"));
        EXPECT_TRUE(logs.contains("Skipping bad message: bad 2"));

        // The next second opens with the count, then its own lines.
        warning.warn("late", t0 + 1500ms);
        EXPECT_TRUE(logs.contains("Skipping bad message: 9997 more not logged over 0.9 s")) << logs.all_text();
        EXPECT_TRUE(logs.contains("Skipping bad message: late"));
        EXPECT_EQ(warning.held_back(), 0u);

        // Nothing held back: flush says nothing.
        warning.flush();
        EXPECT_EQ(logs.lines().size(), 5u);

        for (int i = 0; i < 5; ++i) warning.warn("again", t0 + 1700ms);
        EXPECT_EQ(logs.count("Skipping bad message: again"), 2u);
    }
    // Going away reports what it still held.
    EXPECT_TRUE(logs.contains_fragment("Skipping bad message: 3 more not logged")) << logs.all_text();
    for (const auto& line : logs.lines()) EXPECT_EQ(line.level, "warning");
}

}  // namespace
}  // namespace ladderscope
