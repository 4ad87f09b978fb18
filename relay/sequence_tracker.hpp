#pragma once
// The sequence-gap check of one relay connection.
#include <cstdint>
#include <string_view>

#include "contract/feed_health.hpp"

namespace ladderscope {

struct SequenceTracker {
    std::uint64_t last = 0;     // 0: nothing seen yet
    std::uint64_t highest = 0;  // the highest number seen; 0: nothing yet
};

// Gap texts of the two relay clients; {} are missed count, last, got.
inline constexpr std::string_view kWsGapText = "L2 seq gap: {} messages missed (last={}, got={})";
inline constexpr std::string_view kQuicGapText = "L2 QUIC seq gap: {} messages missed (last={}, got={})";

// Logs a warning on `log_target` when seq skips past last + 1 (never for the
// first message); always remembers seq. Returns the number of messages the
// gap skipped, 0 when there was none.
std::uint64_t check_sequence(SequenceTracker& tracker, std::uint64_t seq, std::string_view gap_text,
                    std::string_view log_target);

// Counts `seq` in the session's health where messages may overtake each
// other: a number beyond the highest seen leaves the numbers between as
// holes of one gap, and a number below it fills its hole (see FeedHealth).
void count_sequence(SequenceTracker& tracker, std::uint64_t seq, FeedHealth& health);

}  // namespace ladderscope
