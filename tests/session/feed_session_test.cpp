#include "session/feed_session.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

using testing::CoreFixture;
namespace json = boost::json;

DepthOperation bid(std::int32_t position, double price, std::int64_t size = 100) {
    return DepthOperation{"NSDQ", price, size, position, Side::bid, DepthAction::insert};
}

class FeedSession : public CoreFixture {
protected:
    void connect(const std::string& symbol) {
        auto started = run(start_session(*app, symbol));
        ASSERT_TRUE(started) << started.error();
    }
    FeedSenders& senders() { return relay.current().start.senders; }
    std::size_t updates() const { return emitter.count(event::depth_update); }
    json::object last_update() const { return emitter.named(event::depth_update).back().json().as_object(); }
    // Lets the depth forwarder take `count` more ticks.
    void wait_ticks(std::uint64_t count) {
        const auto target = state->depth_ticks + count;
        ASSERT_TRUE(run_until([&] { return state->depth_ticks >= target; }));
    }
    testing::LogCapture logs;
};

TEST_F(FeedSession, StartAnnouncesTheSessionAndTitlesTheWindow) {
    connect("ABAT");
    EXPECT_TRUE(state->connected);
    ASSERT_EQ(emitter.count(event::connection_status), 1u);
    EXPECT_EQ(emitter.named(event::connection_status)[0].payload,
              R"({"connected":true,"symbol":"ABAT","ibkr_rows":10,"protocol":"ws","failure":null})");
    ASSERT_FALSE(window.titles.empty());
    EXPECT_EQ(window.titles.back(), "ABAT \u2014 orvaneL2 v" + commands::get_version());
}

TEST_F(FeedSession, BurstIsCoalescedIntoOneUpdateAtTheNextTick) {
    connect("ABAT");
    wait_ticks(1);  // past the immediate first tick
    EXPECT_EQ(updates(), 0u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(senders().depth.try_send(bid(i % 20, 10.0 + 0.01 * (i % 20))), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return updates() >= 1; }));
    wait_ticks(2);
    ASSERT_EQ(updates(), 1u);
    const auto update = last_update();
    EXPECT_EQ(update.at("update_count").to_number<std::uint64_t>(), 500u);
    EXPECT_EQ(update.at("bids").as_array().size(), 10u);  // cut to the display depth
    EXPECT_TRUE(update.at("asks").as_array().empty());
    EXPECT_TRUE(update.at("best_ask").is_null());
    EXPECT_TRUE(update.at("spread").is_null());
    EXPECT_TRUE(update.at("pressure_z").is_null());
}

TEST_F(FeedSession, SilenceEmitsNothingAndSetDepthForcesOneUpdate) {
    connect("ABAT");
    for (int i = 0; i < 30; ++i) ASSERT_EQ(senders().depth.try_send(bid(i, 10.0 + 0.01 * i)), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return updates() == 1; }));
    wait_ticks(3);
    EXPECT_EQ(updates(), 1u) << "a quiet book must not be re-sent";

    const SetDepthArgs deeper{20};
    run(commands::set_depth(*app, deeper));
    ASSERT_TRUE(run_until([&] { return updates() == 2; }));
    EXPECT_EQ(last_update().at("bids").as_array().size(), 20u);
    wait_ticks(2);
    EXPECT_EQ(updates(), 2u);
}

TEST_F(FeedSession, DeletesOnAnEmptyBookStillEmit) {
    connect("ABAT");
    ASSERT_EQ(senders().depth.try_send(DepthOperation{"", 0, 0, 3, Side::ask, DepthAction::remove}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return updates() == 1; }));
    const auto update = last_update();
    EXPECT_EQ(update.at("update_count").to_number<std::uint64_t>(), 1u);
    EXPECT_TRUE(update.at("bids").as_array().empty());
    EXPECT_TRUE(update.at("best_bid").is_null());
}

TEST_F(FeedSession, DepthStreamEndAnnouncesDisconnectWhileTradesGoOn) {
    connect("ABAT");
    senders().depth.reset();
    ASSERT_TRUE(run_until([&] { return emitter.count(event::connection_status) == 2; }));
    EXPECT_TRUE(logs.contains("WS depth stream ended"));
    EXPECT_FALSE(state->connected);
    EXPECT_EQ(emitter.named(event::connection_status)[1].payload,
              R"({"connected":false,"symbol":"ABAT","ibkr_rows":10,"protocol":null,"failure":null})");

    ASSERT_EQ(senders().trade.try_send(TradeRecord{"12:00:01", 10.5, 200, "ARCA"}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return emitter.count(event::trade_update) == 1; }));
    EXPECT_EQ(emitter.named(event::trade_update)[0].payload,
              R"({"time":"12:00:01","price":10.5,"size":200,"exchange":"ARCA"})");
}

TEST_F(FeedSession, ConnectWhileConnectedReplacesTheSession) {
    connect("ABAT");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(senders().depth.try_send(bid(i, 10.0)), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return updates() == 1; }));
    auto& first = *relay.runs.front();
    emitter.clear();

    connect("MSFT");
    EXPECT_TRUE(first.ended) << "the old transport sees its stop signal";
    EXPECT_TRUE(logs.contains("LULD WS disconnected"));
    EXPECT_EQ(state->book.symbol(), "MSFT");
    EXPECT_EQ(state->book.update_count(), 0u);
    ASSERT_EQ(emitter.count(event::connection_status), 1u) << "no disconnected notice between two sessions";
    EXPECT_EQ(emitter.named(event::connection_status)[0].json().at("symbol").as_string(), "MSFT");

}

TEST_F(FeedSession, StopSignalEndsTheForwardersAndTheTransport) {
    connect("ABAT");
    ASSERT_EQ(senders().depth.try_send(bid(0, 10.0)), TrySend::sent);
    state->shutdown_tx->stop();
    ASSERT_TRUE(run_until([&] { return state->depth_task.done() && state->trade_task.done() && relay.current().ended; }));
    EXPECT_TRUE(logs.contains("WS depth background task shutting down"));
    settle();
    EXPECT_EQ(updates(), 0u) << "no payload after the stop signal";

    run(stop_session(*app));
    EXPECT_FALSE(state->connected);
    EXPECT_FALSE(state->depth_task);
}

TEST_F(FeedSession, VolumeKeepsTheLastPositiveValues) {
    connect("ABAT");
    ASSERT_EQ(senders().volume.try_send(VolumeRecord{12000, 0}), TrySend::sent);
    ASSERT_EQ(senders().volume.try_send(VolumeRecord{0, 10.25}), TrySend::sent);
    ASSERT_EQ(senders().volume.try_send(VolumeRecord{0, 0}), TrySend::sent);
    ASSERT_EQ(senders().volume.try_send(VolumeRecord{std::nan(""), -3}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return !senders().volume.receiver_alive() || state->vwap > 0; }));
    settle();
    EXPECT_EQ(state->total_volume, 12000);
    EXPECT_EQ(state->vwap, 10.25);
    ASSERT_EQ(senders().depth.try_send(bid(0, 10.0)), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return updates() == 1; }));
    EXPECT_EQ(last_update().at("total_volume").to_number<double>(), 12000);
    EXPECT_EQ(last_update().at("vwap").to_number<double>(), 10.25);

    run(stop_session(*app));
    EXPECT_EQ(state->total_volume, 0);
    EXPECT_EQ(state->vwap, 0);
}

TEST_F(FeedSession, CompanyDetailsAndStatusNotices) {
    connect("ABAT");
    ASSERT_EQ(senders().company.try_send(CompanyInfo{"American Battery", "Industrial", "Batteries"}), TrySend::sent);
    ASSERT_EQ(senders().depth_status.try_send(""), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return emitter.count(event::company_info) == 1 && emitter.count(event::depth_status) == 1; }));
    EXPECT_EQ(emitter.named(event::company_info)[0].payload,
              R"({"long_name":"American Battery","industry":"Industrial","category":"Batteries"})");
    EXPECT_EQ(emitter.named(event::depth_status)[0].payload, R"("")");
    ASSERT_TRUE(state->company_info);

    // An absent record ends the company forwarder; later details are not forwarded.
    ASSERT_EQ(senders().company.try_send(std::nullopt), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return state->company_task.done(); }));
    EXPECT_EQ(senders().company.try_send(CompanyInfo{"Other", "", ""}), TrySend::closed);
    EXPECT_EQ(state->company_info->long_name, "American Battery");
}

TEST_F(FeedSession, LuldForwarderFollowsTheFlag) {
    state->luld_enabled = true;
    connect("ABAT");
    ASSERT_TRUE(run_until([&] { return emitter.count(event::luld_connection_status) == 1; }));
    EXPECT_TRUE(state->luld_connected);
    ASSERT_EQ(senders().luld.try_send(LuldBand{11.5, 9.5}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return emitter.count(event::luld_update) == 1; }));
    EXPECT_EQ(emitter.named(event::luld_update)[0].payload,
              R"({"symbol":"ABAT","limit_up":11.5,"limit_down":9.5,"indicator":null})");
    EXPECT_EQ(emitter.names().front(), event::connection_status);

    run(stop_session(*app));
    EXPECT_FALSE(state->luld_connected);
}

TEST_F(FeedSession, LuldDisabledStillForwardsBands) {
    connect("ABAT");
    ASSERT_EQ(senders().luld.try_send(LuldBand{11.5, 9.5}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return emitter.count(event::luld_update) == 1; }));
    EXPECT_EQ(emitter.count(event::luld_connection_status), 0u);
}

TEST_F(FeedSession, ProtocolSelectsTheTransport) {
    struct Case {
        const char* protocol;
        const char* url;
    };
    const Case cases[] = {
        {"ws", "wss://relay.test/api/ws/l2?api_key=k%26y"},
        {"QUIC", "wss://relay.test/api/ws/l2?api_key=k%26y"},  // exact, case-sensitive match only
        {"direct", "wss://relay.test/api/ws/l2?api_key=k%26y"},
        {"", "wss://relay.test/api/ws/l2?api_key=k%26y"},
        {"quic", "quic://relay.test:4433"},
    };
    state->settings.api_key = "k&y";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        state->settings.protocol = c.protocol;
        connect("ABAT");
        EXPECT_EQ(relay.current().start.url, c.url);
        EXPECT_EQ(relay.current().start.api_key, "k&y");
    }
}

TEST_F(FeedSession, QuicWithoutItsTransportFailsClearly) {
    app->transports = relay.transports(false);
    state->settings.protocol = "quic";
    auto started = run(start_session(*app, "ABAT"));
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("QUIC"), std::string::npos);
    EXPECT_FALSE(state->connected);
}

TEST_F(FeedSession, TunnelChecksTheKeyBeforeTheHost) {
    struct Case {
        std::optional<std::string> key;
        std::string host;
        const char* error;
    };
    const Case cases[] = {
        {std::nullopt, "", kTunnelKeyRequired},
        {"", "gw:4001", kTunnelKeyRequired},
        {"key", "", kTunnelHostRequired},
    };
    state->settings.protocol = "quic-tunnel";
    for (const auto& c : cases) {
        state->settings.api_key = c.key;
        state->settings.tunnel_ibkr_host = c.host;
        auto started = run(start_session(*app, "ABAT"));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        EXPECT_FALSE(state->connected);
        EXPECT_EQ(state->symbol, "ABAT");
        EXPECT_FALSE(state->depth_task);
    }
    EXPECT_TRUE(relay.runs.empty());
}

TEST_F(FeedSession, TunnelHandsItsListenerAndAdmissionListToTheGateway) {
    state->settings.protocol = "quic-tunnel";
    state->settings.api_key = "key";
    state->settings.tunnel_quic_url = "quic://tunnel.test:4433";
    state->settings.tunnel_ibkr_host = "gw:4001";
    connect("ABAT");

    ASSERT_EQ(relay.tunnels.size(), 1u);
    const auto& tunnel = relay.tunnels[0].start;
    EXPECT_EQ(tunnel.listen_address, "127.0.0.1:0");
    EXPECT_EQ(tunnel.tunnel_quic_url, "quic://tunnel.test:4433");
    EXPECT_EQ(tunnel.api_key, "key");
    EXPECT_EQ(tunnel.service, "ibkr");
    ASSERT_EQ(relay.gateways.size(), 1u);
    const auto& gateway = relay.gateways[0].start;
    EXPECT_EQ(gateway.host, "127.0.0.1");
    EXPECT_EQ(gateway.port, 40001);
    EXPECT_EQ(gateway.symbol, "ABAT");
    ASSERT_TRUE(gateway.admission);
    EXPECT_EQ(gateway.admission, relay.tunnels[0].admission) << "the gateway registers where the tunnel looks";
    EXPECT_TRUE(logs.contains("L2 GUI: tunnel started on 127.0.0.1:40001 -> quic://tunnel.test:4433 -> gw:4001"));
    EXPECT_TRUE(state->connected);
    EXPECT_EQ(emitter.named(event::connection_status).back().json().at("protocol").as_string(), "quic-tunnel");
    EXPECT_TRUE(relay.runs.empty()) << "no relay client in gateway mode";
}

TEST_F(FeedSession, TunnelAndGatewayFailuresAreReported) {
    struct Case {
        std::optional<std::string> tunnel_error;
        std::optional<std::string> gateway_error;
        const char* error;
        std::size_t gateway_calls;
    };
    const Case cases[] = {
        {"Failed to bind tunnel listener: Address already in use", std::nullopt,
         "Failed to start tunnel: Failed to bind tunnel listener: Address already in use", 0},
        {std::nullopt, "no gateway", "IBKR connect via tunnel failed: no gateway", 1},
    };
    state->settings.protocol = "quic-tunnel";
    state->settings.api_key = "key";
    state->settings.tunnel_ibkr_host = "gw:4001";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        relay.tunnels.clear();
        relay.gateways.clear();
        relay.tunnel_error = c.tunnel_error;
        relay.gateway_error = c.gateway_error;
        auto started = run(start_session(*app, "ABAT"));
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        // The page hears of it whoever started the session, with the reason.
        const auto status = emitter.named(event::connection_status).back().json().as_object();
        EXPECT_FALSE(status.at("connected").as_bool());
        EXPECT_EQ(status.at("protocol").as_string(), "quic-tunnel");
        EXPECT_EQ(status.at("failure").at("text").as_string(), c.error);
        EXPECT_EQ(relay.tunnels.size(), 1u);
        EXPECT_EQ(relay.gateways.size(), c.gateway_calls);
        EXPECT_FALSE(state->connected);
        EXPECT_FALSE(state->depth_task);
    }
}

}  // namespace
}  // namespace ladderscope
