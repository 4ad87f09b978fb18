#include "relay/sequence_tracker.hpp"

#include <fmt/format.h>

#include "base/logging.hpp"

namespace ladderscope {

std::uint64_t check_sequence(SequenceTracker& tracker, std::uint64_t seq, std::string_view gap_text,
                             std::string_view log_target) {
    std::uint64_t missed = 0;
    // Written as a difference so that last = 2^64 - 1 cannot wrap last + 1.
    if (tracker.last != 0 && seq > tracker.last && seq - tracker.last > 1) {
        missed = seq - tracker.last - 1;
        log::target(log_target).warn(fmt::runtime(gap_text), missed, tracker.last, seq);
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
