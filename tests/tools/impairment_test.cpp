// The impairment relay's decisions: what a clean path does (nothing), what
// loss, delay with jitter and holding back do, the same run for the same
// seed, and the words a report uses.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/impair_relay/impairment.hpp"

namespace ladderscope::impair {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

ImpairmentConfig bad_path() {
    ImpairmentConfig c;
    c.loss_percent = 2.0;
    c.delay = milliseconds(10);
    c.jitter = milliseconds(5);
    c.reorder_percent = 1.0;
    c.reorder_hold = milliseconds(20);
    c.seed = 42;
    return c;
}

TEST(Impairment, ACleanPathDropsAndDelaysNothing) {
    Impairment path(bad_path());
    path.set_state(PathState::clean);
    for (int i = 0; i < 1000; ++i) {
        const auto fate = path.next_datagram();
        EXPECT_FALSE(fate.dropped);
        EXPECT_FALSE(fate.held_back);
        EXPECT_EQ(fate.delay, microseconds(0));
        EXPECT_EQ(path.next_chunk_delay(), microseconds(0));
    }
}

TEST(Impairment, TheSameSeedGivesTheSameFates) {
    Impairment a(bad_path());
    Impairment b(bad_path());
    for (int i = 0; i < 1000; ++i) {
        const auto x = a.next_datagram();
        const auto y = b.next_datagram();
        ASSERT_EQ(x.dropped, y.dropped);
        ASSERT_EQ(x.held_back, y.held_back);
        ASSERT_EQ(x.delay, y.delay);
    }
}

TEST(Impairment, DelaysStayWithinTheJitterAndNeverBelowZero) {
    struct Case {
        const char* name;
        int delay_ms;
        int jitter_ms;
    };
    constexpr Case cases[] = {{"10 +- 5", 10, 5}, {"2 +- 5 (clipped at 0)", 2, 5}, {"fixed 7", 7, 0}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ImpairmentConfig c;
        c.delay = milliseconds(tc.delay_ms);
        c.jitter = milliseconds(tc.jitter_ms);
        Impairment path(c);
        const auto low = std::max(microseconds(0), microseconds((tc.delay_ms - tc.jitter_ms) * 1000));
        const auto high = microseconds((tc.delay_ms + tc.jitter_ms) * 1000);
        for (int i = 0; i < 2000; ++i) {
            const auto d = path.next_datagram().delay;
            ASSERT_GE(d, low);
            ASSERT_LE(d, high);
            const auto chunk = path.next_chunk_delay();
            ASSERT_GE(chunk, low);
            ASSERT_LE(chunk, high);
        }
    }
}

TEST(Impairment, LossAndHoldingBackFollowTheirShares) {
    struct Case {
        const char* name;
        double loss;
        double reorder;
        int min_dropped, max_dropped, min_held, max_held;  // of 10,000
    };
    constexpr Case cases[] = {
        {"none", 0.0, 0.0, 0, 0, 0, 0},
        {"all lost", 100.0, 50.0, 10000, 10000, 0, 0},
        {"2 % loss, 1 % held back", 2.0, 1.0, 120, 280, 50, 150},
        {"all held back", 0.0, 100.0, 0, 0, 10000, 10000},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ImpairmentConfig c;
        c.loss_percent = tc.loss;
        c.reorder_percent = tc.reorder;
        c.reorder_hold = milliseconds(20);
        c.seed = 7;
        Impairment path(c);
        int dropped = 0, held = 0;
        for (int i = 0; i < 10000; ++i) {
            const auto fate = path.next_datagram();
            dropped += fate.dropped;
            held += fate.held_back;
            if (fate.held_back) {
                ASSERT_EQ(fate.delay, microseconds(20'000));
            }
        }
        EXPECT_GE(dropped, tc.min_dropped);
        EXPECT_LE(dropped, tc.max_dropped);
        EXPECT_GE(held, tc.min_held);
        EXPECT_LE(held, tc.max_held);
    }
}

TEST(Impairment, DescribesItselfInPlainWords) {
    EXPECT_EQ(describe(bad_path()), "2 % loss, 10 ms \u00b1 5 ms delay, 1 % reordering (held back 20 ms)");
    EXPECT_EQ(describe(ImpairmentConfig{}), "no impairment");
    ImpairmentConfig delay_only;
    delay_only.delay = milliseconds(30);
    EXPECT_EQ(describe(delay_only), "30 ms delay");
}

}  // namespace
}  // namespace ladderscope::impair
