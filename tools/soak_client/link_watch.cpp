#include "tools/soak_client/link_watch.hpp"

namespace ladderscope::soak {

HealthCounts counts_of(const FeedHealth& h) {
    return HealthCounts{h.link,  h.received, h.depth_received, h.depth_applied, h.other_applied, h.gaps, h.missed,
                        h.undecodable, h.reconnects, h.datagrams_dropped};
}

LinkWatch::LinkWatch(Clock::time_point start, Clock::duration silence) : silence_(silence), last_message_at_(start) {}

std::vector<LinkEvent> LinkWatch::poll(const HealthCounts& now, Clock::time_point at) {
    std::vector<LinkEvent> events;
    const HealthCounts before = previous_.value_or(HealthCounts{});
    if (!previous_ || now.link != before.link) {
        events.push_back({LinkEventKind::link_changed, now, {}});
        if (now.link == FeedLink::up) events.push_back({LinkEventKind::connection, before, {}});
    } else if (now.reconnects != before.reconnects && now.link == FeedLink::up) {
        // Lost and made again between two polls: the split is as good as the
        // poll allows.
        events.push_back({LinkEventKind::connection, before, {}});
    }
    if (now.received > before.received) {
        if (at - last_message_at_ >= silence_) events.push_back({LinkEventKind::flowing, now, at - last_message_at_});
        last_message_at_ = at;
    }
    previous_ = now;
    return events;
}

}  // namespace ladderscope::soak
