#pragma once
// Why a feed's link is not delivering: a kind that code and the page branch
// on, what was tried, and the layer's own words. Set by whichever part knows
// (a relay client, the gateway feed, the replay, the session start) and shown
// to the trader beside the link's state.
#include <cstdint>
#include <string>
#include <string_view>

namespace ladderscope {

enum class FeedFault : std::uint8_t {
    none,           // nothing wrong
    refused,        // nothing accepts connections at the address (a closed port)
    unreachable,    // the name does not resolve, or there is no route to it
    timed_out,      // nothing answered in time (a QUIC handshake time-out: often UDP blocked)
    tls,            // the TLS handshake failed: the certificate, its name, or an alert
    auth_refused,   // the relay (or the tunnel) refused the API key
    gateway_error,  // the broker gateway answered with an error
    lost,           // a link that was up ended: closed by the peer, or silent past its idle time-out
    notice,         // the source says its data has stopped (a data-farm notice): up, but stale
    bad_setting,    // a URL, host or file that cannot work as it is
    other,          // anything else; the text says what
};

constexpr std::string_view feed_fault_name(FeedFault kind) noexcept {
    switch (kind) {
        case FeedFault::none: return "none";
        case FeedFault::refused: return "refused";
        case FeedFault::unreachable: return "unreachable";
        case FeedFault::timed_out: return "timed_out";
        case FeedFault::tls: return "tls";
        case FeedFault::auth_refused: return "auth_refused";
        case FeedFault::gateway_error: return "gateway_error";
        case FeedFault::lost: return "lost";
        case FeedFault::notice: return "notice";
        case FeedFault::bad_setting: return "bad_setting";
        case FeedFault::other: break;
    }
    return "other";
}

// Faults that a new attempt alone will not mend: the link is shown as
// failed, not as reconnecting, even while the transport keeps trying.
constexpr bool needs_the_trader(FeedFault kind) noexcept {
    return kind == FeedFault::auth_refused || kind == FeedFault::tls || kind == FeedFault::bad_setting;
}

struct FeedReason {
    FeedFault kind = FeedFault::none;
    // What was tried: "127.0.0.1:4433", "quic://relay.example:4433", a file's
    // name. Never a key, and never a URL's query.
    std::string target;
    // What happened, in the layer's words ("handshake timeout", "TWS error
    // 502: ...").
    std::string text;
    // The source's own code where it has one (a TWS error number), else 0.
    std::int64_t code = 0;

    bool empty() const noexcept { return kind == FeedFault::none; }
};

// A URL as it may be shown: without its query (where a key can ride) and
// without a user-info part.
std::string shown_target(std::string_view url);

}  // namespace ladderscope
