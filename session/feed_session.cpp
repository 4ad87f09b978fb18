#include "session/feed_session.hpp"

#include <boost/asio/ip/address.hpp>

#include "base/logging.hpp"
#include "base/version.hpp"
#include "contract/ui_records.hpp"
#include "contract/ws_url.hpp"
#include "session/depth_forwarder.hpp"
#include "session/feed_arrivals.hpp"
#include "session/feed_health_reporter.hpp"
#include "session/luld_forwarder.hpp"
#include "session/market_state_forwarder.hpp"
#include "session/protocol.hpp"
#include "session/record_forwarders.hpp"
#include "session/session_recording.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;

constexpr const char* kQuicTunnel = "quic-tunnel";
constexpr const char* kDirect = "direct";
constexpr const char* kDefaultDirectHost = "127.0.0.1";
constexpr std::uint16_t kDefaultDirectPort = 4001;

// The gateway's defaults for a tunnelled connection (its own options are not
// consulted: the gateway is reached only through the tunnel).
constexpr const char* kTunnelListenAddress = "127.0.0.1:0";
constexpr const char* kTunnelService = "ibkr";

asio::awaitable<void> cancel_and_join(TaskHandle& slot) {
    TaskHandle task = std::exchange(slot, TaskHandle{});
    if (!task) co_return;
    task.cancel();
    co_await task.join();
}

// The gateway's feeds as the session's channels. The gateway has no LULD
// source: that channel closes right after the forwarders start, as does the
// depth-status one of a gateway that sends no notices.
void finish_gateway_session(AppContext& app, const std::string& symbol, const char* protocol, GatewayFeeds feeds) {
    const auto ex = app.state.executor;
    auto [status_tx, status_rx] = make_channel<std::string>(ex, 1);
    auto [luld_tx, luld_rx] = make_channel<LuldBand>(ex, 1);
    if (feeds.depth_status) status_rx = std::move(feeds.depth_status);
    FeedReceivers receivers{std::move(feeds.depth),   std::move(feeds.trade), std::move(feeds.volume),
                            std::move(feeds.company), std::move(status_rx),   std::move(luld_rx)};
    finish_session(app, symbol, protocol, std::move(receivers));
    status_tx.reset();
    luld_tx.reset();
    if (feeds.market) {
        app.state.market_task =
            TaskHandle::spawn(ex, "market-state forwarder",
                              run_market_state_forwarder(app, app.state.shutdown_tx->watch(), std::move(feeds.market)));
    }
}

// Gateway mode through the tunnel.
asio::awaitable<Expected<void>> start_via_tunnel(AppContext& app, const std::string& symbol,
                                                 const ConnectionSettings& settings, const StopSignal& stop) {
    const std::string key = settings.api_key.value_or("");
    if (key.empty()) co_return make_error(kTunnelKeyRequired);
    if (settings.tunnel_ibkr_host.empty()) co_return make_error(kTunnelHostRequired);
    if (!app.transports.start_tunnel || !app.transports.connect_gateway) {
        co_return make_error("Failed to start tunnel: the QUIC tunnel transport is not available in this build");
    }

    TunnelStart tunnel{kTunnelListenAddress, settings.tunnel_quic_url, key, kTunnelService, stop.watch()};
    auto listener = co_await app.transports.start_tunnel(std::move(tunnel));
    if (!listener) co_return make_error("Failed to start tunnel: " + listener.error());
    const auto local = listener->local;
    log::target(log::gui).info("L2 GUI: tunnel started on {}:{} -> {} -> {}", local.address().to_string(),
                               local.port(), settings.tunnel_quic_url, settings.tunnel_ibkr_host);

    // The gateway client registers itself with the tunnel's admission list;
    // the tunnel refuses every other local process.
    GatewayStart gateway{local.address().to_string(), local.port(), symbol, stop.watch(),
                         std::move(listener->admission)};
    gateway.health = app.state.feed_health;
    auto feeds = co_await app.transports.connect_gateway(std::move(gateway));
    if (!feeds) co_return make_error("IBKR connect via tunnel failed: " + feeds.error());
    finish_gateway_session(app, symbol, kQuicTunnel, std::move(*feeds));
    co_return Expected<void>{};
}

// Direct mode: the trader's own TWS or IB Gateway, no relay and no key.
asio::awaitable<Expected<void>> start_direct(AppContext& app, const std::string& symbol,
                                             const ConnectionSettings& settings, const StopSignal& stop) {
    if (!app.transports.connect_gateway) {
        co_return make_error("The direct gateway transport is not available in this build");
    }
    GatewayStart gateway;
    gateway.host = settings.ibkr_host.empty() ? std::string(kDefaultDirectHost) : settings.ibkr_host;
    gateway.port = settings.ibkr_port == 0 ? kDefaultDirectPort : settings.ibkr_port;
    gateway.symbol = symbol;
    gateway.stop = stop.watch();
    gateway.health = app.state.feed_health;
    gateway.client_id = settings.client_id;
    gateway.rows = app.state.ibkr_rows;
    log::target(log::gui).info("L2 GUI: connecting directly to IBKR at {}:{} for {}", gateway.host, gateway.port,
                               symbol);
    auto feeds = co_await app.transports.connect_gateway(std::move(gateway));
    if (!feeds) co_return make_error("IBKR direct connect failed: " + feeds.error());
    finish_gateway_session(app, symbol, kDirect, std::move(*feeds));
    co_return Expected<void>{};
}

// The transport chosen by the protocol setting, and the forwarders. The
// previous session is already stopped and the state reset.
asio::awaitable<Expected<void>> start_transport(AppContext& app, const std::string& symbol) {
    auto& state = app.state;
    const ConnectionSettings settings = state.settings;
    const StopSignal& stop = *state.shutdown_tx;
    const bool luld_enabled = state.luld_enabled;
    const std::string& protocol = settings.protocol;
    const Protocol chosen = protocol_of(protocol);

    if (chosen == Protocol::quic_tunnel) co_return co_await start_via_tunnel(app, symbol, settings, stop);
    if (chosen == Protocol::direct) co_return co_await start_direct(app, symbol, settings, stop);

    const bool quic = chosen == Protocol::quic;
    const auto& run_relay = quic ? app.transports.run_quic : app.transports.run_ws;
    if (!run_relay) {
        co_return make_error(quic ? "The QUIC relay transport is not available in this build; choose WebSocket"
                                  : "The WebSocket relay transport is not available in this build");
    }
    if (quic) log::target(log::gui).info("L2 GUI: connecting via QUIC to {} for {}", settings.quic_url, symbol);
    std::string url = quic ? settings.quic_url : build_ws_url(settings.remote, settings.api_key);
    auto channels = make_feed_channels(state.executor);
    TaskHandle::spawn(state.executor, quic ? "QUIC relay client" : "WebSocket relay client",
                      run_relay(RelayTransportStart{symbol, std::move(url), settings.api_key, luld_enabled,
                                                    stop.watch(), std::move(channels.senders), state.feed_health}));
    finish_session(app, symbol, protocol, std::move(channels.receivers));
    co_return Expected<void>{};
}

}  // namespace

namespace {

// A fresh book, statistics and health for the next session of `symbol`.
void reset_for_session(AppState& state, const std::string& symbol) {
    state.force_emit.store(false);
    state.book = OrderBook(symbol);
    state.liquidity = LiquidityTracker();
    state.stats = MarketStats();
    state.symbol = symbol;
    state.alerts.begin_session(symbol);
    state.company_info.reset();
    state.shutdown_tx.emplace(state.executor);
    state.feed_health = std::make_shared<FeedHealth>();
}

}  // namespace

asio::awaitable<Expected<void>> start_replay_session(AppContext& app, std::filesystem::path path) {
    auto& state = app.state;
    auto session_guard = co_await state.session_lock.scoped_lock();
    const bool was_connected = state.connected;
    co_await stop_session(app);
    if (!app.transports.open_replay) {
        if (was_connected) announce_not_connected(app);
        co_return make_error(kReplayUnavailable);
    }

    reset_for_session(state, std::string());
    state.replay = std::make_shared<ReplayControl>(state.executor);
    auto channels = make_feed_channels(state.executor);
    const std::string name = path.filename().string();
    const std::string replay_path_text = path.string();
    // Named: no braced temporary into a coroutine inside co_await (g++ 12).
    ReplayStart replay_start{std::move(path), state.shutdown_tx->watch(), std::move(channels.senders),
                             state.feed_health, state.replay, app.clock};
    auto opened = co_await app.transports.open_replay(std::move(replay_start));
    if (!opened) {
        state.replay.reset();
        state.shutdown_tx.reset();
        // The log names the file in full; the page by its name alone, as it
        // names the recordings it lists.
        log::target(log::gui).error("Cannot play {}: {}", name, opened.error());
        std::string why = opened.error();
        if (!replay_path_text.empty()) {
            for (auto at = why.find(replay_path_text); at != std::string::npos;
                 at = why.find(replay_path_text, at + name.size())) {
                why.replace(at, replay_path_text.size(), name);
            }
        }
        announce_start_failed(app, std::string(kReplayProtocol), FeedReason{FeedFault::bad_setting, name, why});
        if (was_connected && app.main_window) app.main_window->set_title(window_title());
        co_return make_error("Cannot play " + name + ": " + why);
    }
    state.book = OrderBook(opened->symbol);
    state.symbol = opened->symbol;
    state.alerts.begin_session(opened->symbol);
    log::target(log::gui).info("Replaying {} ({}, recorded over {})", name, opened->symbol, opened->protocol);
    finish_session(app, opened->symbol, std::string(kReplayProtocol), std::move(channels.receivers));
    co_return Expected<void>{};
}

asio::awaitable<Expected<void>> start_session(AppContext& app, std::string symbol) {
    auto& state = app.state;
    auto session_guard = co_await state.session_lock.scoped_lock();

    const bool was_connected = state.connected;
    co_await stop_session(app);

    reset_for_session(state, symbol);

    auto started = co_await start_transport(app, symbol);
    if (!started) {
        // Nothing runs now (the page may still show the session that the
        // start stopped): say so, and why, whoever asked for the start.
        FeedReason why = state.feed_health->reason;
        if (why.empty()) why = FeedReason{FeedFault::other, {}, started.error()};
        announce_start_failed(app, state.settings.protocol, std::move(why));
        if (was_connected && app.main_window) app.main_window->set_title(window_title());
    }
    co_return started;
}

void finish_session(AppContext& app, const std::string& symbol, const std::string& protocol,
                    FeedReceivers receivers) {
    auto& state = app.state;
    const auto ex = state.executor;
    state.connected = true;
    app.emit(event::connection_status, to_json(ConnectionStatusPayload{true, symbol, state.ibkr_rows, protocol, {}}));
    if (app.main_window) app.main_window->set_title(window_title(symbol));

    const StopSignal& stop = *state.shutdown_tx;
    // Stamped from here on, in arrival order; the recorder is handed each
    // record as it arrives.
    auto arrivals = std::make_shared<FeedArrivals>(ex, app.clock);
    arrivals->attach(receivers, state);
    state.note_waiting_records = [weak = std::weak_ptr<FeedArrivals>(arrivals)](FeedRecorder& recorder) {
        if (auto a = weak.lock()) a->note_waiting(recorder);
    };
    state.depth_task = TaskHandle::spawn(
        ex, "depth forwarder", run_depth_forwarder(app, stop.watch(), std::move(receivers.depth), arrivals));
    state.trade_task = TaskHandle::spawn(
        ex, "trade forwarder", run_trade_forwarder(app, stop.watch(), std::move(receivers.trade), arrivals));
    state.volume_task = TaskHandle::spawn(ex, "volume forwarder",
                                          run_volume_forwarder(app, stop.watch(), std::move(receivers.volume)));
    state.company_task = TaskHandle::spawn(ex, "company forwarder",
                                           run_company_forwarder(app, stop.watch(), std::move(receivers.company)));
    state.status_task = TaskHandle::spawn(
        ex, "depth-status forwarder", run_status_forwarder(app, stop.watch(), std::move(receivers.depth_status)));

    state.luld_shutdown_tx.emplace(ex);
    state.luld_task = TaskHandle::spawn(
        ex, "LULD forwarder",
        run_luld_forwarder(app, symbol, state.luld_shutdown_tx->watch(), std::move(receivers.luld)));

    state.health_task = TaskHandle::spawn(ex, "feed-health reporter",
                                          run_feed_health_reporter(app, stop.watch(), state.feed_health, protocol));
}

void announce_not_connected(AppContext& app) {
    const auto& state = app.state;
    app.emit(event::connection_status, to_json(ConnectionStatusPayload{false, state.symbol, state.ibkr_rows, {}, {}}));
}

void announce_start_failed(AppContext& app, const std::string& protocol, FeedReason why) {
    const auto& state = app.state;
    app.emit(event::connection_status,
             to_json(ConnectionStatusPayload{false, state.symbol, state.ibkr_rows, protocol, std::move(why)}));
}

asio::awaitable<void> stop_session(AppContext& app) {
    auto& state = app.state;
    if (auto stop = std::exchange(state.shutdown_tx, std::nullopt)) stop->stop();

    co_await cancel_and_join(state.depth_task);
    co_await cancel_and_join(state.trade_task);
    co_await cancel_and_join(state.volume_task);
    co_await cancel_and_join(state.company_task);
    co_await cancel_and_join(state.status_task);
    co_await cancel_and_join(state.market_task);

    if (auto stop = std::exchange(state.luld_shutdown_tx, std::nullopt)) stop->stop();
    co_await cancel_and_join(state.luld_task);

    // Not cancelled: it ends on the stop signal by itself, after the
    // session's final "feed-health" event.
    if (TaskHandle reporter = std::exchange(state.health_task, TaskHandle{})) co_await reporter.join();
    // A recording belongs to its session; everything it was handed is in.
    co_await end_recording(app);

    state.replay.reset();
    state.note_waiting_records = nullptr;
    state.luld_connected = false;
    log::target(log::gui).info("LULD WS disconnected");
    state.connected = false;
    state.total_volume = 0.0;
    state.vwap = 0.0;
}

}  // namespace ladderscope
