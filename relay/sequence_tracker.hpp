#pragma once
// The sequence-gap check of one relay connection.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "contract/feed_health.hpp"

namespace ladderscope {

struct SequenceTracker {
    std::uint64_t last = 0;     // 0: nothing seen yet
    std::uint64_t highest = 0;  // the highest number seen; 0: nothing yet

    // The gap warnings of the current second: over QUIC every reordered
    // datagram looks like a gap when it arrives, and a lossy, reordering
    // path would otherwise write megabytes of them a minute.
    std::chrono::steady_clock::time_point gap_lines_since{};
    std::uint32_t gap_lines = 0;       // written since gap_lines_since
    std::uint64_t gap_lines_left = 0;  // left out since gap_lines_since
};

// At most this many gap warnings a second per connection; the number left
// out is told in one line when the next second's first gap is logged.
inline constexpr std::uint32_t kGapLinesPerSecond = 20;
inline constexpr std::string_view kGapLinesLeftOutText = "{} more sequence gaps in the last {} ms were not logged one by one";

using SteadyNow = std::chrono::steady_clock::time_point (*)();

// Gap texts of the two relay clients; {} are missed count, last, got.
inline constexpr std::string_view kWsGapText = "L2 seq gap: {} messages missed (last={}, got={})";
inline constexpr std::string_view kQuicGapText = "L2 QUIC seq gap: {} messages missed (last={}, got={})";

// Logs a warning on `log_target` when seq skips past last + 1 (never for the
// first message; at most kGapLinesPerSecond a second); always remembers seq.
// Returns the number of messages the gap skipped, 0 when there was none.
// `now` is read only when there is a gap.
std::uint64_t check_sequence(SequenceTracker& tracker, std::uint64_t seq, std::string_view gap_text,
                             std::string_view log_target, SteadyNow now = &std::chrono::steady_clock::now);

// Counts `seq` in the session's health where messages may overtake each
// other: a number beyond the highest seen leaves the numbers between as
// holes of one gap, and a number below it fills its hole (see FeedHealth).
void count_sequence(SequenceTracker& tracker, std::uint64_t seq, FeedHealth& health);

}  // namespace ladderscope
