#pragma once
// The WebSocket transport of a feed session: connects to the relay, subscribes
// to one symbol, turns relay messages into feed records, and reconnects after
// every loss until the session's stop signal turns true.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/stop_signal.hpp"
#include "contract/feed_health.hpp"
#include "contract/feed_records.hpp"

namespace ladderscope {

struct WsClientOptions {
    // Fixed wait after each loss; no backoff.
    std::chrono::steady_clock::duration reconnect_delay = std::chrono::seconds(5);
    // A larger relay message is a receive error (and leads to a reconnect).
    std::size_t max_message_bytes = 1 << 20;
    // Limit on TCP connect, TLS and WebSocket handshakes, and on the close.
    std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(30);
    // A relay that sends nothing at all for this long, not even the answer to
    // the ping that goes out after half of it, is taken for dead: a receive
    // error (and a reconnect). Counted only while waiting for the relay, so a
    // full record channel never counts against it.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(20);
    // The session's health counters, kept up to date by the client; none:
    // nobody reads them, and the client counts into a record of its own.
    std::shared_ptr<FeedHealth> health;
};

// Runs until the stop signal turns true or a record receiver is gone,
// reconnecting after every loss; failures go to the log only, and the API key
// in `url` (query parameter api_key) never does.
boost::asio::awaitable<void> run_ws_client(std::string symbol, std::string url, bool luld_enabled, StopWatcher stop,
                                           FeedSenders senders, WsClientOptions options = {});

}  // namespace ladderscope
