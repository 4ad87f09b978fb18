#pragma once
// The feed clock read at most once per batch of records: the first call of a
// batch reads it and the rest of the batch reuses that time, so that a
// forwarder never pays a clock read per record.
#include <chrono>
#include <optional>
#include <utility>

#include "contract/feed_clock.hpp"

namespace ladderscope {

class BatchClock {
public:
    explicit BatchClock(FeedClock clock) : clock_(std::move(clock)) {}

    // The time of the current batch.
    std::chrono::steady_clock::time_point now() {
        if (!now_) now_ = clock_();
        return *now_;
    }
    // The forwarder woke up again: the next call reads the clock.
    void next_batch() noexcept { now_.reset(); }

private:
    FeedClock clock_;
    std::optional<std::chrono::steady_clock::time_point> now_;
};

}  // namespace ladderscope
