#pragma once
// The transports a feed session can start, behind one seam so that tests can
// put scripted in-process transports in their place.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "async/channel.hpp"
#include "async/stop_signal.hpp"
#include "base/expected.hpp"
#include "contract/feed_health.hpp"
#include "contract/feed_records.hpp"
#include "contract/market_state.hpp"
#include "contract/replay_control.hpp"
#include "contract/tunnel_admission.hpp"

namespace ladderscope {

// A relay client (WebSocket or QUIC): runs until the stop signal turns true,
// reconnecting on its own. `url` is the WebSocket URL with the key already in
// its query, or the QUIC URL; the QUIC client takes the key separately.
struct RelayTransportStart {
    std::string symbol;
    std::string url;
    std::optional<std::string> api_key;
    bool luld_enabled = false;
    StopWatcher stop;
    FeedSenders senders;
    // The session's health counters, which the client keeps up to date
    // (messages, gaps, undecodable messages, reconnects, its link).
    std::shared_ptr<FeedHealth> health;
};

struct TunnelStart {
    std::string listen_address;  // "127.0.0.1:0"
    std::string tunnel_quic_url;
    std::string api_key;
    std::string service;  // "ibkr"
    StopWatcher stop;
};

// A started tunnel: the bound local address, and the admission list that its
// listener checks every accepted connection against.
struct TunnelListener {
    boost::asio::ip::tcp::endpoint local;
    std::shared_ptr<TunnelAdmission> admission;
};

struct GatewayStart {
    std::string host;
    std::uint16_t port = 0;
    std::string symbol;
    StopWatcher stop;
    // The tunnel's admission list: the gateway client registers its socket's
    // local address here before it connects, or the tunnel refuses it.
    std::shared_ptr<TunnelAdmission> admission;
    // Optional: the session's health counters, for a gateway that counts
    // its reconnects or keeps `link` up to date. Left alone, the session
    // reports what its forwarders see and takes the link for up.
    std::shared_ptr<FeedHealth> health;
    // The first client id of the fallback, and the depth rows to ask for.
    std::int32_t client_id = 1100;
    std::int32_t rows = 10;
};

// The sources the gateway feeds: four, the status texts of its notices and
// its market-state ticks (a gateway without them leaves those receivers
// empty).
struct GatewayFeeds {
    Receiver<DepthOperation> depth;
    Receiver<TradeRecord> trade;
    Receiver<VolumeRecord> volume;
    Receiver<CompanyMessage> company;
    Receiver<std::string> depth_status;
    Receiver<MarketTick> market;
};

struct Transports {
    // Detached relay tasks: the session drops their handles.
    std::function<boost::asio::awaitable<void>(RelayTransportStart)> run_ws;
    std::function<boost::asio::awaitable<void>(RelayTransportStart)> run_quic;
    // Binds the local listener and returns it, or an error text; its accept
    // loop then runs detached until the stop signal turns true.
    std::function<boost::asio::awaitable<Expected<TunnelListener>>(TunnelStart)> start_tunnel;
    // Connects through the tunnel and starts the subscriptions.
    std::function<boost::asio::awaitable<Expected<GatewayFeeds>>(GatewayStart)> connect_gateway;
    // Opens a recording and returns its header, or why it cannot be played;
    // the playing then runs detached until the stop signal turns true.
    std::function<boost::asio::awaitable<Expected<ReplayOpened>>(ReplayStart)> open_replay;
};

}  // namespace ladderscope
