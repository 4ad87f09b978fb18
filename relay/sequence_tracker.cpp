#include "relay/sequence_tracker.hpp"

#include <fmt/format.h>

#include "base/logging.hpp"

namespace ladderscope {

namespace {

// Whether this gap may have its own line; opens a new second when the last
// one is over, telling first how many lines it left out.
bool may_log_gap(SequenceTracker& tracker, std::string_view log_target, SteadyNow now) {
    const auto t = now();
    if (t - tracker.gap_lines_since >= std::chrono::seconds(1)) {
        if (tracker.gap_lines_left != 0) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - tracker.gap_lines_since);
            log::target(log_target).warn(fmt::runtime(kGapLinesLeftOutText), tracker.gap_lines_left, ms.count());
        }
        tracker.gap_lines_since = t;
        tracker.gap_lines = 0;
        tracker.gap_lines_left = 0;
    }
    if (tracker.gap_lines < kGapLinesPerSecond) {
        ++tracker.gap_lines;
        return true;
    }
    ++tracker.gap_lines_left;
    return false;
}

}  // namespace

std::uint64_t check_sequence(SequenceTracker& tracker, std::uint64_t seq, std::string_view gap_text,
                             std::string_view log_target, SteadyNow now) {
    std::uint64_t missed = 0;
    // Written as a difference so that last = 2^64 - 1 cannot wrap last + 1.
    if (tracker.last != 0 && seq > tracker.last && seq - tracker.last > 1) {
        missed = seq - tracker.last - 1;
        if (may_log_gap(tracker, log_target, now)) {
            log::target(log_target).warn(fmt::runtime(gap_text), missed, tracker.last, seq);
        }
    }
    tracker.last = seq;
    return missed;
}

void count_sequence(SequenceTracker& tracker, std::uint64_t seq, FeedHealth& health) {
    if (tracker.highest == 0 || seq > tracker.highest) {
        if (tracker.highest != 0 && seq - tracker.highest > 1) health.note_missing(tracker.highest + 1, seq - 1);
        tracker.highest = seq;
        return;
    }
    health.note_late(seq);
}

}  // namespace ladderscope
