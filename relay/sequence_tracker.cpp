#include "relay/sequence_tracker.hpp"

#include <fmt/format.h>

#include "base/logging.hpp"

namespace ladderscope {

void check_sequence(SequenceTracker& tracker, std::uint64_t seq, std::string_view gap_text,
                    std::string_view log_target) {
    // Written as a difference so that last = 2^64 - 1 cannot wrap last + 1.
    if (tracker.last != 0 && seq > tracker.last && seq - tracker.last > 1) {
        log::target(log_target).warn(fmt::runtime(gap_text), seq - tracker.last - 1, tracker.last, seq);
    }
    tracker.last = seq;
}

}  // namespace ladderscope
