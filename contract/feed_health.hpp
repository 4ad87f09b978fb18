#pragma once
// The health counters of one feed session, shared by its transport and its
// forwarders and read by the session's health reporter.
//
// Plain counters, no locks and no atomics: everyone who touches them runs on
// the core's one runtime thread. The hot paths only add one; time is never
// taken per message (the reporter samples the counters to see when messages
// last arrived).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "contract/feed_fault.hpp"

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
    // Why the link is down, or (a notice) why an up link carries nothing;
    // empty while all is well. Any transport sets it, and the session start
    // when the start itself fails.
    FeedReason reason;

    // Counted by the session's forwarders.
    std::uint64_t depth_applied = 0;  // depth operations applied to the book
    std::uint64_t other_applied = 0;  // trade, volume, company, status and LULD records taken

    std::uint64_t applied() const noexcept { return depth_applied + other_applied; }

    // The source says that its data has stopped although the link is up (a
    // TWS market-data farm broken, TWS cut off from IBKR): a notice fault with
    // the source's words, until it says the data flows again. The link is
    // reported "stale" meanwhile.
    void note_source_stalled(std::string_view text, std::int64_t code = 0) {
        note_fault(FeedFault::notice, {}, text, code);
    }
    void note_source_resumed() noexcept { clear_notice(); }
    bool source_stalled() const noexcept { return reason.kind == FeedFault::notice; }

    // The link is down and the transport is about to wait before a new attempt.
    void note_reconnect() noexcept {
        ++reconnects;
        link = FeedLink::reconnecting;
    }

    // The link came up: the last fault is history.
    void note_up() noexcept {
        link = FeedLink::up;
        reason = {};
    }

    // Why the current (or the last) attempt failed; kept until the link is
    // up again or another fault replaces it. A notice leaves the link as it is.
    // The target loses any URL query and user part, and both texts any
    // api_key value, whatever the caller passed: the reason reaches the page.
    void note_fault(FeedFault kind, std::string_view target, std::string_view text, std::int64_t code = 0);

    // The source says its data flows again (the notice that set the fault is over).
    void clear_notice() noexcept {
        if (reason.kind == FeedFault::notice) reason = {};
    }

    // Adds one sequence gap of `missed_messages` (0: no gap).
    void note_gap(std::uint64_t missed_messages) noexcept {
        if (missed_messages == 0) return;
        ++gaps;
        missed += missed_messages;
    }

    // The reorder window. Over QUIC, datagrams and streams overtake each
    // other, so a skipped sequence number is only a hole at first: it counts
    // as missed when it has not come within kReorderSamples samples of the
    // reporter (200 to 400 ms). A late arrival fills its hole; a gap whose
    // holes were all filled was never one.
    static constexpr std::uint64_t kReorderSamples = 2;
    // More holes than this waiting at once: the oldest gap is settled early.
    static constexpr std::size_t kMaxHoles = 1024;

    // Sequence numbers first..last were skipped (one gap).
    void note_missing(std::uint64_t first, std::uint64_t last);
    // `seq` came after a later one: it fills its hole, if it left one.
    void note_late(std::uint64_t seq);
    // One sample of the reporter: gaps older than the window count. With
    // `all`, every gap still waiting counts (the session ends).
    void settle_gaps(bool all = false);
    // Messages skipped and not (yet) arrived, still inside the window.
    std::uint64_t missing_in_window() const noexcept;

private:
    struct Hole {
        std::uint64_t last;
        std::uint64_t gap;
    };
    struct PendingGap {
        std::uint64_t noted_at;  // samples when it was noted
        std::uint64_t missing;   // of its numbers, those that have not come
    };
    void settle(std::map<std::uint64_t, PendingGap>::iterator gap);

    std::uint64_t samples_ = 0;
    std::uint64_t next_gap_ = 0;
    std::map<std::uint64_t, Hole> holes_;              // by first number
    std::map<std::uint64_t, PendingGap> pending_gaps_;  // by gap, oldest first
};

}  // namespace ladderscope
