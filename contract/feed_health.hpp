#pragma once
// The health counters of one feed session, shared by its transport and its
// forwarders and read by the session's health reporter.
//
// Plain counters, no locks and no atomics: everyone who touches them runs on
// the core's one runtime thread. The hot paths only add one; time is never
// taken per message (the reporter samples the counters to see when messages
// last arrived).
#include <cstdint>
#include <string_view>

namespace ladderscope {

// Where the transport's link stands.
enum class FeedLink : std::uint8_t {
    connecting,    // the first attempt is under way
    up,            // connected and subscribed: messages may flow
    reconnecting,  // the link was lost (or never made): waiting, or trying again
};

constexpr std::string_view feed_link_name(FeedLink link) noexcept {
    switch (link) {
        case FeedLink::up: return "up";
        case FeedLink::reconnecting: return "reconnecting";
        case FeedLink::connecting: break;
    }
    return "connecting";
}

struct FeedHealth {
    // Counted by the transport (the relay clients, or a gateway that
    // reports them). A transport that counts nothing leaves them at 0, and
    // the session then reports what its forwarders saw.
    std::uint64_t received = 0;           // data messages taken off the link, decodable or not
    std::uint64_t depth_received = 0;     // of those, depth changes and snapshots
    std::uint64_t gaps = 0;               // sequence gaps seen
    std::uint64_t missed = 0;             // messages the gaps skipped
    std::uint64_t undecodable = 0;        // messages skipped because they did not decode (or were too large)
    std::uint64_t reconnects = 0;         // times the link was lost (or refused) and a new attempt set out
    std::uint64_t datagrams_dropped = 0;  // QUIC datagrams dropped by the client's own receive queue
    FeedLink link = FeedLink::connecting;

    // Counted by the session's forwarders.
    std::uint64_t depth_applied = 0;  // depth operations applied to the book
    std::uint64_t other_applied = 0;  // trade, volume, company, status and LULD records taken

    std::uint64_t applied() const noexcept { return depth_applied + other_applied; }

    // The link is down and the transport is about to wait before a new attempt.
    void note_reconnect() noexcept {
        ++reconnects;
        link = FeedLink::reconnecting;
    }

    // Adds one sequence gap of `missed_messages` (0: no gap).
    void note_gap(std::uint64_t missed_messages) noexcept {
        if (missed_messages == 0) return;
        ++gaps;
        missed += missed_messages;
    }
};

}  // namespace ladderscope
