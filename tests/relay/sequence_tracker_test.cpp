#include "relay/sequence_tracker.hpp"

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

}  // namespace
}  // namespace ladderscope
