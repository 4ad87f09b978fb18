#pragma once
// Follows a feed session's health counters from poll to poll and tells what
// happened in between: the link changed, a new connection came up (with the
// counters as they stood before its first message, so that a run can split
// the counts by connection), or messages flow again after a silence.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "contract/feed_health.hpp"

namespace ladderscope::soak {

// The counters of FeedHealth at one moment.
struct HealthCounts {
    FeedLink link = FeedLink::connecting;
    std::uint64_t received = 0;
    std::uint64_t depth_received = 0;
    std::uint64_t depth_applied = 0;
    std::uint64_t other_applied = 0;
    std::uint64_t gaps = 0;
    std::uint64_t missed = 0;
    std::uint64_t undecodable = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t datagrams_dropped = 0;
};

HealthCounts counts_of(const FeedHealth& health);

enum class LinkEventKind {
    link_changed,  // `counts.link` is the new state
    connection,    // the link came up: `counts` are those before the connection's first message
    flowing,       // messages arrive again after `silence`
};

struct LinkEvent {
    LinkEventKind kind = LinkEventKind::link_changed;
    HealthCounts counts;
    std::chrono::steady_clock::duration silence{};
};

class LinkWatch {
public:
    using Clock = std::chrono::steady_clock;

    // A silence at least this long ends with a "flowing" event.
    explicit LinkWatch(Clock::time_point start, Clock::duration silence = std::chrono::seconds(1));

    // One poll. Polls must come closer together than a reconnect takes (the
    // clients wait seconds before a new attempt), so that the counters of
    // the previous poll are those of the connection that went before.
    std::vector<LinkEvent> poll(const HealthCounts& now, Clock::time_point at);

private:
    Clock::duration silence_;
    std::optional<HealthCounts> previous_;
    Clock::time_point last_message_at_;
};

}  // namespace ladderscope::soak
