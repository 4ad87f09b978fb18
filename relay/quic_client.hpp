#pragma once
// The QUIC transport of a feed session: authenticates and subscribes on a
// control stream, takes relay messages from datagrams and one-message
// unidirectional streams, and reconnects 3 s after every loss until the
// session's stop signal turns true.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/stop_signal.hpp"
#include "base/expected.hpp"
#include "contract/feed_health.hpp"
#include "contract/feed_records.hpp"
#include "quic/connection.hpp"
#include "relay/sequence_tracker.hpp"

namespace ladderscope {

inline constexpr std::string_view kQuicAlpn = "orvane-l2";
// Longest message a relay stream may carry.
inline constexpr std::uint32_t kMaxQuicStreamMessage = 1'000'000;

struct QuicClientOptions {
    // Fixed wait after each loss; no backoff.
    std::chrono::steady_clock::duration reconnect_delay = std::chrono::seconds(3);
    quic::TrustConfig trust;
    quic::ConnectionOptions connection;
    // The session's health counters, kept up to date by the client; none:
    // nobody reads them, and the client counts into a record of its own.
    std::shared_ptr<FeedHealth> health;
};

struct QuicClientStart {
    std::string symbol;
    std::string quic_url;
    std::optional<std::string> api_key;  // sent as "" when absent
    bool luld_enabled = false;
};

// Runs until the stop signal turns true, reconnecting after every loss;
// failures go to the log only, and the API key never does.
boost::asio::awaitable<void> run_quic_client(QuicClientStart start, StopWatcher stop, FeedSenders senders,
                                             QuicClientOptions options = {});

// One connection attempt: success when it ended cleanly or was stopped,
// else the error text that the client logs.
boost::asio::awaitable<Expected<void>> run_quic_connection(const QuicClientStart& start, StopWatcher& stop,
                                                           FeedSenders& senders, SequenceTracker& tracker,
                                                           const QuicClientOptions& options);

}  // namespace ladderscope
