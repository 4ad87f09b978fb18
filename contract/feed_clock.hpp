#pragma once
// The clock a session stamps its records' arrival with, and its forwarders
// their liquidity figures: the steady clock, or a test's own. It is read once
// for a batch of records, never once per record; the depth tick's own timing
// stays on the steady clock whatever this says.
#include <chrono>
#include <functional>

namespace ladderscope {

using FeedClock = std::function<std::chrono::steady_clock::time_point()>;

inline FeedClock steady_feed_clock() {
    return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace ladderscope
