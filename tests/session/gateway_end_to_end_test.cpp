// The headless core watching a symbol in the gateway mode: the real tunnel
// (QUIC, TLS with the test CA) to the relay simulator's tunnel endpoint,
// which carries the TCP bytes to the fake gateway, and the real gateway
// client behind the tunnel's loopback listener.
#include <memory>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "gateway/gateway_transport.hpp"
#include "relay/relay_transports.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/test_ca.hpp"
#include "tools/fake_gateway/fake_gateway.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope {
namespace {

namespace sim = relay_sim;
namespace fg = fake_gateway;
using namespace std::chrono_literals;

constexpr const char* kKey = "gateway-e2e-key";

class GatewayEndToEnd : public testing::CoreFixture {
protected:
    GatewayEndToEnd() {
        testing::trust_test_ca();
        app->transports = relay_transports();
        app->transports.connect_gateway = gateway_transport();
        state->settings.protocol = "quic-tunnel";
        state->settings.api_key = kKey;
        state->settings.tunnel_ibkr_host = "gw.example:4001";
    }
    ~GatewayEndToEnd() override {
        run(commands::disconnect(*app));
        run_until([] { return false; }, 100ms);
        if (relay_sim) relay_sim->stop();
        if (gateway) gateway->stop();
    }
    void start(fg::FakeGatewayConfig config, std::string relay_key = kKey, std::string service = "ibkr") {
        gateway = std::make_unique<fg::FakeGateway>(std::move(config));
        gateway->start();
        const auto& pki = testing::test_pki();
        sim::RelaySimConfig c;
        c.api_key = std::move(relay_key);
        c.tls = sim::TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
        c.tunnel = sim::TunnelEndpointConfig{0, {{service, "127.0.0.1:" + std::to_string(gateway->port())}}};
        relay_sim = std::make_unique<sim::RelaySim>(std::move(c));
        relay_sim->start();
        state->settings.tunnel_quic_url = relay_sim->tunnel_url();
    }

    testing::LogCapture logs;
    std::unique_ptr<fg::FakeGateway> gateway;
    std::unique_ptr<sim::RelaySim> relay_sim;
};

TEST_F(GatewayEndToEnd, FromConnectToARenderedLadderThroughTheTunnel) {
    fg::FakeGatewayConfig c;
    c.client_ids_in_use = {1100};
    c.script.depth = {
        [](int req) { return fg::depth_l2(req, 0, "NSDQ", 0, 1, 10.00, "300", true); },
        [](int req) { return fg::depth_l2(req, 1, "ARCA", 0, 1, 10.00, "200", true); },
        [](int req) { return fg::depth_l2(req, 0, "EDGX", 0, 0, 10.05, "400", true); },
    };
    c.script.trades = {[](int req) { return fg::tick_by_tick_last(req, 1'700'000'000, 10.02, "150", "IEX"); }};
    c.script.market_data = {[](int req) { return fg::tick_size(req, 8, "25000"); }};
    c.script.contract_entries = {{"ABAT", "American Battery Technology", "Industrial", "Batteries", "", 7}};
    start(c);
    state->luld_enabled = true;

    auto started = run(commands::connect(*app, ConnectArgs{"abat", 10}));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(run_until([&] {
        const auto updates = emitter.named(event::depth_update);
        return !updates.empty() && updates.back().json().at("bids").as_array().size() == 1 &&
               updates.back().json().at("asks").as_array().size() == 1 && emitter.count(event::trade_update) == 1 &&
               emitter.count(event::company_info) == 1;
    }, 8s)) << logs.all_text();

    const auto depth = emitter.named(event::depth_update).back().json().as_object();
    EXPECT_EQ(depth.at("best_bid").to_number<double>(), 10.00);
    EXPECT_EQ(depth.at("best_ask").to_number<double>(), 10.05);
    EXPECT_EQ(emitter.named(event::trade_update)[0].payload,
              R"({"time":"22:13:20","price":10.02,"size":150,"exchange":"IEX"})");
    EXPECT_EQ(emitter.named(event::connection_status).back().json().at("protocol").as_string(), "quic-tunnel");
    // The gateway mode has no LULD source: its channel closes at once.
    const auto luld = emitter.named(event::luld_connection_status);
    ASSERT_EQ(luld.size(), 2u);
    EXPECT_EQ(luld[0].json().at("connected").as_bool(), true);
    EXPECT_EQ(luld[1].json().at("connected").as_bool(), false);

    EXPECT_TRUE(logs.contains_fragment("L2 GUI: tunnel started on 127.0.0.1:"));
    EXPECT_TRUE(logs.contains("Connected with alternate client_id=1101 (original 1100 was in use)"));
    EXPECT_TRUE(logs.contains("Market depth subscription active for ABAT"));
    const auto records = gateway->connections();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].client_id, 1101);
    EXPECT_EQ(logs.all_text().find(kKey), std::string::npos);

    // Disconnect: the release task lets the connection go, the gateway sees it close.
    run(commands::disconnect(*app));
    EXPECT_TRUE(run_until([&] { return logs.contains("IBKR direct connection released for ABAT"); }, 3s))
        << logs.all_text();
    EXPECT_TRUE(run_until([&] { return gateway->connections()[1].closed; }, 3s));
}

TEST_F(GatewayEndToEnd, AGatewayThatClosesEveryHandshakeFailsTheStartAndLeavesItDisconnected) {
    fg::FakeGatewayConfig c;
    c.close_during_handshake = true;
    start(c);
    auto started = run(commands::connect(*app, ConnectArgs{"ABAT", 10}));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("IBKR connect via tunnel failed: IBKR gateway at 127.0.0.1:"))
        << started.error();
    EXPECT_TRUE(started.error().ends_with(" closed the connection during the handshake (early eof)")) << started.error();
    EXPECT_EQ(gateway->connections().size(), 10u);
    EXPECT_FALSE(state->connected);
    EXPECT_EQ(emitter.count(event::depth_update), 0u);
}

TEST_F(GatewayEndToEnd, ATunnelThatCannotServeTheGatewaySaysSoOnceWithoutTryingOtherClientIds) {
    struct Case {
        const char* name;
        const char* relay_key;
        const char* service;
        const char* error_start;
    };
    const Case cases[] = {
        {"auth refused", "another-key", "ibkr", "IBKR connect via tunnel failed: Tunnel auth failed: "},
        {"unknown service", kKey, "other", "IBKR connect via tunnel failed: Tunnel handshake failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        start(fg::FakeGatewayConfig{}, c.relay_key, c.service);
        auto started = run(commands::connect(*app, ConnectArgs{"ABAT", 10}));
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().starts_with(c.error_start)) << started.error();
        EXPECT_EQ(logs.count_fragment("Client ID "), 0u) << logs.all_text();
        EXPECT_EQ(logs.count_fragment("Connecting to IBKR at "), 1u);
        EXPECT_TRUE(gateway->connections().empty());
        run(commands::disconnect(*app));
        relay_sim->stop();
        gateway->stop();
    }
}

TEST_F(GatewayEndToEnd, ALostGatewayConnectionIsMadeAgainAndTheLadderRefilled) {
    fg::FakeGatewayConfig c;
    c.script.depth = {
        [](int req) { return fg::depth_l2(req, 0, "NSDQ", 0, 1, 10.00, "300", true); },
        [](int req) { return fg::depth_l2(req, 0, "EDGX", 0, 0, 10.05, "400", true); },
    };
    start(c);
    auto started = run(commands::connect(*app, ConnectArgs{"ABAT", 10}));
    ASSERT_TRUE(started) << started.error();
    const auto ladder_full = [&] {
        const auto updates = emitter.named(event::depth_update);
        return !updates.empty() && updates.back().json().at("bids").as_array().size() == 1 &&
               updates.back().json().at("asks").as_array().size() == 1;
    };
    ASSERT_TRUE(run_until(ladder_full, 8s)) << logs.all_text();

    gateway->drop_connections();
    const auto link_is = [&](const char* link) {
        const auto health = emitter.named(event::feed_health);
        return !health.empty() && health.back().json().at("link").as_string() == link;
    };
    ASSERT_TRUE(run_until([&] { return link_is("reconnecting"); }, 8s)) << logs.all_text();
    ASSERT_TRUE(run_until([&] { return link_is("up") && gateway->connections().size() == 2; }, 8s))
        << logs.all_text();
    ASSERT_TRUE(run_until(ladder_full, 8s)) << logs.all_text();
    EXPECT_EQ(emitter.named(event::feed_health).back().json().at("reconnects").as_int64(), 1);
    EXPECT_TRUE(state->connected);
}

}  // namespace
}  // namespace ladderscope
