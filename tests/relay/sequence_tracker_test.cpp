/*
 * Exercises two views of the same sequence numbers: the check that logs a gap at once and returns
 * the size of the jump, and the count that holds a gap back in the health counters in case late
 * messages fill it. The first is tested through captured log lines and a clock the test moves by
 * hand. The second is tested by interleaving arrivals with settle_gaps() calls, which play the
 * reporter's samples. Trackers and counters are created afresh for each case, as both carry state
 * from one arrival to the next.
 */
#include "relay/sequence_tracker.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

using testing::LogCapture;

// Keeps the lines of one log target in the order they were captured, and checks on the way that
// each has level "warning". The tests can then compare texts alone.
std::vector<std::string> gap_lines(const LogCapture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        if (line.target == target) {
            EXPECT_EQ(line.level, "warning") << line.text;
            out.push_back(line.text);
        }
    }
    return out;
}

TEST(CheckSequence, WarnsOnlyWhenNumbersAreSkipped) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    struct Case {
        const char* name;
        std::initializer_list<std::uint64_t> seqs;
        std::vector<std::string> expected;
        std::uint64_t missed = 0;  // the sum of what check_sequence returned
    };
    // The number missed is got - last - 1, so 10 then 13 gives 2. A stored 0 stands for "nothing
    // to compare with", which is why 50 after 0 is silent. A decrease is silent but still becomes
    // the new base: after 10, 9 the arrival of 12 misses 10 and 11.
    const Case cases[] = {
        {"gap of two", {10, 13}, {"L2 seq gap: 2 messages missed (last=10, got=13)"}, 2},
        {"consecutive", {10, 11, 12}, {}},
        {"repeated", {10, 10}, {}},
        {"decreasing", {10, 9}, {}},
        {"first message never warns", {500}, {}},
        {"seq 0 disables the next check", {10, 0, 50}, {}},
        {"a decrease is remembered", {10, 9, 12}, {"L2 seq gap: 2 messages missed (last=9, got=12)"}, 2},
        {"largest numbers do not wrap", {kMax - 2, kMax, kMax}, {"L2 seq gap: 1 messages missed (last=18446744073709551613, got=18446744073709551615)"}, 1},
        {"after the largest number", {kMax, 3}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        SequenceTracker tracker;
        std::uint64_t missed = 0;
        for (const auto seq : c.seqs) missed += check_sequence(tracker, seq, kWsGapText, log::ws_client);
        EXPECT_EQ(gap_lines(capture, log::ws_client), c.expected);
        EXPECT_EQ(missed, c.missed);
        // The tracker holds the latest number whatever it was, including a 0, a repeat or a
        // decrease.
        EXPECT_EQ(tracker.last, *(c.seqs.end() - 1));
    }
}

TEST(CheckSequence, QuicClientUsesItsOwnTextAndTarget) {
    LogCapture capture;
    SequenceTracker tracker;
    check_sequence(tracker, 1, kQuicGapText, log::quic_client);
    check_sequence(tracker, 101, kQuicGapText, log::quic_client);
    EXPECT_EQ(gap_lines(capture, log::quic_client),
              std::vector<std::string>{"L2 QUIC seq gap: 99 messages missed (last=1, got=101)"});
    EXPECT_TRUE(gap_lines(capture, log::ws_client).empty());
}

// The test's clock for the gap-line limit.
std::chrono::steady_clock::time_point test_now;
// check_sequence is given the address of this function as its clock. A plain function has no
// captures, so the time it returns lives in a namespace-level variable that the test advances.
std::chrono::steady_clock::time_point read_test_now() { return test_now; }

// A path that reorders datagrams makes a gap of nearly every arrival: the
// lines are capped each second and the rest are told as one count, while
// every gap still returns what it skipped.
TEST(CheckSequence, GapLinesAreCappedEachSecondAndTheRestCounted) {
    LogCapture capture;
    SequenceTracker tracker;
    test_now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::uint64_t missed = 0;
    std::uint64_t seq = 1;
    missed += check_sequence(tracker, seq, kQuicGapText, log::quic_client, &read_test_now);
    // Sequence numbers 3, 5, ... 101 arrive at 10 ms steps, so each of the 50 arrivals skips one
    // number and all fall within the same second.
    for (int i = 0; i < 50; ++i) {
        seq += 2;
        test_now += std::chrono::milliseconds(10);
        missed += check_sequence(tracker, seq, kQuicGapText, log::quic_client, &read_test_now);
    }
    EXPECT_EQ(missed, 50u);
    EXPECT_EQ(gap_lines(capture, log::quic_client).size(), kGapLinesPerSecond);

    // The clock now stands 1500 ms after the start. The first gap came at 10 ms, hence the 1490 ms
    // in the summary line. Number 106 after 101 skips 4, which brings the total from 50 to 54.
    test_now += std::chrono::seconds(1);
    seq += 5;
    missed += check_sequence(tracker, seq, kQuicGapText, log::quic_client, &read_test_now);
    EXPECT_EQ(missed, 54u);
    const auto lines = gap_lines(capture, log::quic_client);
    // The two extra lines are the summary of the 50 - 20 = 30 gaps held back, then the new gap's
    // own line. The summary comes first.
    ASSERT_EQ(lines.size(), kGapLinesPerSecond + 2);
    EXPECT_EQ(lines[kGapLinesPerSecond], "30 more sequence gaps in the last 1490 ms were not logged one by one");
    EXPECT_EQ(lines.back(), "L2 QUIC seq gap: 4 messages missed (last=101, got=106)");
}

}  // namespace
}  // namespace ladderscope

namespace ladderscope {
namespace {

// What the health counters say of the arrival orders that QUIC's datagrams
// and streams produce: only a number that never comes within the reorder
// window counts as missed.
TEST(CountSequence, OnlyWhatStaysMissingCountsAsMissed) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> seqs;
        int samples_between;  // reporter samples after each arrival
        std::uint64_t gaps;
        std::uint64_t missed;
    };
    std::vector<std::uint64_t> flood;
    // The flood is 1 to 1000 in order until the rotation below moves one element in ten back by
    // three places: 11, 12, 13, 14 becomes 12, 13, 14, 11.
    for (std::uint64_t i = 1; i <= 1000; ++i) flood.push_back(i);
    // A stream message every tenth, overtaken by the next three datagrams.
    for (std::size_t i = 10; i + 3 < flood.size(); i += 10) std::rotate(flood.begin() + i, flood.begin() + i + 1, flood.begin() + i + 4);
    // Number 500 sits at index 499, outside the rotated groups, so removing it leaves exactly one
    // hole that nothing fills.
    std::vector<std::uint64_t> flood_one_lost = flood;
    flood_one_lost.erase(std::find(flood_one_lost.begin(), flood_one_lost.end(), 500));
    // A jump counts as one gap however many numbers it leaves missing. For 1, 5, 3 the jump opens
    // holes 2, 3 and 4, the late 3 fills its own, and 2 and 4 remain: one gap, two missed. In the
    // 1, 3, 2 case two samples pass before the 2 arrives, so the miss is already counted and is
    // not taken back.
    const Case cases[] = {
        {"streams overtaken by datagrams", {2, 4, 3, 5}, 0, 0, 0},
        {"one truly missed", {7, 9}, 0, 1, 1},
        {"a late one fills only its own hole", {1, 5, 3}, 0, 1, 2},
        {"a hole filled after the window is still missed", {1, 3, 2}, 2, 1, 1},
        {"repeats and old numbers change nothing", {5, 6, 6, 2, 7}, 0, 0, 0},
        {"a flood with a share of streams", flood, 0, 0, 0},
        {"the same flood with one lost", flood_one_lost, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceTracker tracker;
        FeedHealth health;
        for (const auto seq : c.seqs) {
            count_sequence(tracker, seq, health);
            for (int i = 0; i < c.samples_between; ++i) health.settle_gaps();
        }
        // Passing true settles the holes still waiting without further samples, so the totals
        // below are final.
        health.settle_gaps(true);
        EXPECT_EQ(health.gaps, c.gaps);
        EXPECT_EQ(health.missed, c.missed);
    }
}

TEST(CountSequence, AGapWaitsForTheWindowBeforeItCounts) {
    SequenceTracker tracker;
    FeedHealth health;
    // The jump from 1 to 4 leaves 2 and 3 open. The first sample keeps them waiting and the second
    // moves them into the counters as one gap of two.
    for (const std::uint64_t seq : {1, 4}) count_sequence(tracker, seq, health);
    health.settle_gaps();
    EXPECT_EQ(health.gaps, 0u) << "still inside the window";
    EXPECT_EQ(health.missing_in_window(), 2u);
    health.settle_gaps();
    EXPECT_EQ(health.gaps, 1u);
    EXPECT_EQ(health.missed, 2u);
    EXPECT_EQ(health.missing_in_window(), 0u);
}

TEST(CountSequence, HolesStayBoundedWhateverThePeerSkips) {
    SequenceTracker tracker;
    FeedHealth health;
    // The odd numbers 1 to 19999 are 10,000 arrivals with 9,999 single holes between them. The
    // number of holes held is bounded, but the totals must still include every one, even those
    // that could not be kept waiting.
    for (std::uint64_t seq = 1; seq < 20'000; seq += 2) count_sequence(tracker, seq, health);
    EXPECT_LE(health.missing_in_window(), FeedHealth::kMaxHoles);
    health.settle_gaps(true);
    EXPECT_EQ(health.missed, 9'999u);
    EXPECT_EQ(health.gaps, 9'999u);
}

}  // namespace
}  // namespace ladderscope
