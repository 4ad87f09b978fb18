// The headless core watching a symbol through the real WebSocket client and
// the local relay simulator, over loopback.
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "relay/relay_transports.hpp"
#include "session/feed_session.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/sim_script.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope {
namespace {

namespace sim = relay_sim;
namespace json = boost::json;

constexpr const char* kKey = "e2e-key&secret#7";

class WsEndToEnd : public testing::CoreFixture {
protected:
    WsEndToEnd() : relay_sim(config()) {
        relay_sim.start();
        app->transports = relay_transports();
        state->settings.protocol = "ws";
        state->settings.remote = relay_sim.url();
        state->settings.api_key = kKey;
    }
    ~WsEndToEnd() override {
        run(commands::disconnect(*app));
        run_until([&] { return testing::all_connections_ended(relay_sim); }, std::chrono::milliseconds(500));
        relay_sim.stop();
    }
    static sim::RelaySimConfig config() {
        sim::RelaySimConfig c;
        c.api_key = kKey;
        return c;
    }
    void connect(const std::string& symbol) {
        auto started = run(commands::connect(*app, ConnectArgs{symbol, 10}));
        ASSERT_TRUE(started) << started.error();
    }

    testing::LogCapture logs;
    sim::RelaySim relay_sim;
};

TEST_F(WsEndToEnd, RelayStreamReachesThePageAsEvents) {
    sim::ConnectionScript script;
    script.steps = {
        testing::await_subscriptions(2),
        testing::send(1, l2::ContractInfo{"ABAT", "American Battery Technology", "Industrial", "Batteries"}),
        testing::send(2, l2::Snapshot{"ABAT",
                                      {{0, "bid", 10.00, 300, "NSDQ"}, {1, "bid", 10.00, 200, ""}},
                                      {{0, "ask", 10.05, 400, "ARCA"}}}),
        sim::step::SendBinary{{0xc1, 0x00, 0xff}},                            // not MessagePack: skipped
        testing::send(6, l2::Depth{"ABAT", 2, 0, "bid", 9.99, 100, "EDGX"}),  // gap: 3-5 missed
        testing::send(7, l2::Trade{"ABAT", "14:30:05", 10.02, 150, "IEX"}),
        testing::send(8, l2::RtVolume{"ABAT", 125000, 10.01}),
        testing::send(9, l2::DepthStatus{"ABAT", "Depth delayed"}),
        testing::send(10, l2::Luld{"ABAT", 11.05, 9.05, "A"}),
    };
    relay_sim.add_script(script);
    state->luld_enabled = true;
    connect("abat");

    ASSERT_TRUE(run_until([&] {
        return emitter.count(event::luld_update) == 1 && emitter.count(event::trade_update) == 1 &&
               !emitter.named(event::depth_update).empty() &&
               emitter.named(event::depth_update).back().json().at("update_count").to_number<int>() == 4;
    }, std::chrono::seconds(5)));
    // Volume reaches the page inside the next depth payload.
    state->force_emit.store(true);
    ASSERT_TRUE(run_until([&] {
        return emitter.named(event::depth_update).back().json().at("vwap").to_number<double>() == 10.01;
    }));

    const auto depth = emitter.named(event::depth_update).back().json().as_object();
    EXPECT_EQ(depth.at("bids"), json::parse(R"([{"price":10,"total_size":500,"exchanges":[["NSDQ",300],["",200]]},)"
                                            R"({"price":9.99,"total_size":100,"exchanges":[["EDGX",100]]}])"));
    EXPECT_EQ(depth.at("best_ask").to_number<double>(), 10.05);
    EXPECT_EQ(depth.at("total_volume").to_number<double>(), 125000);
    EXPECT_EQ(emitter.named(event::trade_update)[0].payload,
              R"({"time":"14:30:05","price":10.02,"size":150,"exchange":"IEX"})");
    EXPECT_EQ(emitter.named(event::company_info)[0].payload,
              R"({"long_name":"American Battery Technology","industry":"Industrial","category":"Batteries"})");
    EXPECT_EQ(emitter.named(event::depth_status)[0].payload, R"("Depth delayed")");
    EXPECT_EQ(emitter.named(event::luld_update)[0].payload,
              R"({"symbol":"ABAT","limit_up":11.05,"limit_down":9.05,"indicator":null})");
    EXPECT_EQ(emitter.named(event::luld_connection_status)[0].payload, R"({"connected":true})");

    EXPECT_TRUE(logs.contains("L2 WS connected, subscribed to ABAT (with LULD)"));
    EXPECT_TRUE(logs.contains("L2 seq gap: 3 messages missed (last=2, got=6)"));
    const auto records = relay_sim.connections();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].texts.size(), 2u);
    EXPECT_EQ(records[0].texts[0], R"({"action":"subscribe","symbol":"ABAT"})");
    EXPECT_EQ(records[0].texts[1], R"({"action":"subscribe_luld","symbol":"ABAT"})");
    EXPECT_NE(records[0].target.find("api_key=e2e-key%26secret%237"), std::string::npos) << records[0].target;
}

TEST_F(WsEndToEnd, DisconnectDuringAStalledConnectEndsTheClientAtOnce) {
    sim::ConnectionScript stall;
    stall.handshake = sim::Handshake::stall;
    relay_sim.add_script(stall);
    connect("ABAT");
    ASSERT_TRUE(run_until([&] {
        const auto records = relay_sim.connections();
        return !records.empty() && records[0].stalled;
    }));
    run(commands::disconnect(*app));
    ASSERT_TRUE(run_until([&] { return logs.contains("L2 WS task: shutdown during connect for ABAT"); },
                          std::chrono::seconds(2)));
}

TEST_F(WsEndToEnd, WrongKeyIsRefusedAndTheKeyNeverReachesTheLog) {
    state->settings.api_key = "wrong-key-Zq9";
    connect("ABAT");
    ASSERT_TRUE(run_until([&] { return logs.contains_fragment("L2 WS connect failed"); }, std::chrono::seconds(3)));
    EXPECT_TRUE(logs.contains_fragment("L2 WS disconnected for ABAT, reconnecting in 5s..."));
    const auto text = logs.all_text();
    EXPECT_EQ(text.find("wrong-key-Zq9"), std::string::npos) << text;
    EXPECT_EQ(text.find("e2e-key"), std::string::npos) << text;
}

}  // namespace
}  // namespace ladderscope
