#pragma once
// What a channel stamps on a value as it enters: when it arrived and where it
// stands among every value of its source, for consumers that must take the
// values of several channels in the order they arrived.
#include <chrono>
#include <cstdint>

namespace ladderscope {

struct ArrivalStamp {
    // The time of the batch the value arrived in (one clock read per batch).
    std::chrono::steady_clock::time_point at{};
    // 1 for the source's first value, then one more for each; 0: not stamped.
    std::uint64_t number = 0;
    // Values of the paired channel that arrived before this one (depth for a
    // trade, trades for a depth operation); 0 where nothing is paired.
    std::uint64_t paired_before = 0;
};

}  // namespace ladderscope
