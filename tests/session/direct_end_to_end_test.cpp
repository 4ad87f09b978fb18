// The headless core watching a symbol in the direct mode: the real gateway
// client straight at a fake TWS / IB Gateway on loopback, no relay, no
// tunnel and no key.
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "gateway/gateway_transport.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"
#include "tools/fake_gateway/fake_gateway.hpp"

namespace ladderscope {
namespace {

namespace fg = fake_gateway;
using namespace std::chrono_literals;

// Each test drives the core through its commands and judges it by emitted events and log lines.
// The gateway is created by the test through start(), or not at all, so the pointer may be null
// when the fixture is torn down.
class DirectEndToEnd : public testing::CoreFixture {
protected:
    DirectEndToEnd() {
        app->transports.connect_gateway = gateway_transport();
        state->settings.protocol = "direct";
        state->settings.api_key.reset();
    }
    // The order matters: the disconnect comes first, then the loop runs for 100 ms (the predicate
    // is never true, so this is a plain timed wait) to let the teardown finish against a live
    // gateway, and only then is the gateway stopped. A test that has already disconnected comes
    // through here a second time.
    ~DirectEndToEnd() override {
        run(commands::disconnect(*app));
        run_until([] { return false; }, 100ms);
        if (gateway) gateway->stop();
    }
    // The port is read back after the gateway has started, so the settings follow the port it
    // really listens on. Call it before connecting.
    void start(fg::FakeGatewayConfig config) {
        gateway = std::make_unique<fg::FakeGateway>(std::move(config));
        gateway->start();
        state->settings.ibkr_host = "127.0.0.1";
        state->settings.ibkr_port = gateway->port();
    }
    static fg::FakeGatewayConfig scripted() {
        fg::FakeGatewayConfig c;
        // One row per side, to match ladder_full(): a bid at 10.00 (side 1) and an ask at 10.05
        // (side 0), both inserted at position 0. They are functions because the request id is
        // known only once the client has subscribed.
        c.script.depth = {
            [](int req) { return fg::depth_l2(req, 0, "NSDQ", 0, 1, 10.00, "300", true); },
            [](int req) { return fg::depth_l2(req, 0, "EDGX", 0, 0, 10.05, "400", true); },
        };
        c.script.trades = {[](int req) { return fg::tick_by_tick_last(req, 1'700'000'000, 10.02, "150", "IEX"); }};
        c.script.contract_entries = {{"ABAT", "American Battery Technology", "Industrial", "Batteries", "", 7}};
        return c;
    }
    // Looks at the newest update alone and wants exactly one row on each side; no update yet
    // counts as not full.
    bool ladder_full() const {
        const auto updates = emitter.named(event::depth_update);
        return !updates.empty() && updates.back().json().at("bids").as_array().size() == 1 &&
               updates.back().json().at("asks").as_array().size() == 1;
    }
    bool link_is(const char* link) const {
        const auto health = emitter.named(event::feed_health);
        return !health.empty() && health.back().json().at("link").as_string() == link;
    }

    testing::LogCapture logs;
    std::unique_ptr<fg::FakeGateway> gateway;
};

TEST_F(DirectEndToEnd, FromConnectToALadderAndThroughAGatewayRestart) {
    auto c = scripted();
    c.client_ids_in_use = {1100};
    start(c);
    const auto port = gateway->port();

    auto started = run(commands::connect(*app, ConnectArgs{"abat", 10}));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(run_until([&] {
        return ladder_full() && emitter.count(event::trade_update) == 1 && emitter.count(event::company_info) == 1;
    }, 8s)) << logs.all_text();
    EXPECT_EQ(emitter.named(event::connection_status).back().json().at("protocol").as_string(), "direct");
    EXPECT_TRUE(logs.contains("Connected with alternate client_id=1101 (original 1100 was in use)"));
    EXPECT_TRUE(logs.contains("L2 GUI: connecting directly to IBKR at 127.0.0.1:" + std::to_string(port) + " for ABAT"));
    // No relay is involved: the LULD channel closes at once, as in the gateway mode.
    const auto luld = emitter.named(event::luld_connection_status);
    ASSERT_FALSE(luld.empty());
    EXPECT_EQ(luld.back().json().at("connected").as_bool(), false);

    // TWS restarts on the same port: the session makes its connection again.
    gateway->stop();
    ASSERT_TRUE(run_until([&] { return link_is("reconnecting"); }, 8s)) << logs.all_text();
    // The page is told why, and where: the lost connection, then each refused attempt.
    const auto reason = [&] { return emitter.named(event::feed_health).back().json().at("reason"); };
    ASSERT_TRUE(reason().is_object());
    EXPECT_EQ(reason().at("target").as_string(), "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(run_until([&] { return reason().is_object() && reason().at("kind").as_string() == "refused"; }, 8s))
        << logs.all_text();
    auto again = scripted();
    again.port = port;
    gateway = std::make_unique<fg::FakeGateway>(again);
    gateway->start();
    ASSERT_TRUE(run_until([&] { return link_is("up") && !gateway->connections().empty(); }, 10s)) << logs.all_text();
    ASSERT_TRUE(run_until([&] { return ladder_full(); }, 8s)) << logs.all_text();
    EXPECT_TRUE(reason().is_null()) << "up again: nothing to explain";

    run(commands::disconnect(*app));
    EXPECT_TRUE(run_until([&] { return logs.contains("IBKR direct connection released for ABAT"); }, 3s))
        << logs.all_text();
    EXPECT_TRUE(run_until([&] { return gateway->connections().back().closed; }, 3s));
}

TEST_F(DirectEndToEnd, ARefusedConnectionSaysWhereToLook) {
    // A port nothing listens on.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    state->settings.ibkr_host = "127.0.0.1";
    state->settings.ibkr_port = port;
    auto started = run(commands::connect(*app, ConnectArgs{"ABAT", 10}));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("IBKR direct connect failed: Failed to connect to 127.0.0.1:" +
                                            std::to_string(port)))
        << started.error();
    EXPECT_NE(started.error().find("Enable ActiveX and Socket Clients"), std::string::npos) << started.error();
    EXPECT_NE(started.error().find("7496 / 7497"), std::string::npos);
    EXPECT_FALSE(state->connected);
    // The same reaches the page typed, for a start from the command line too.
    const auto failure = emitter.named(event::connection_status).back().json().at("failure");
    EXPECT_EQ(failure.at("kind").as_string(), "refused");
    EXPECT_EQ(failure.at("target").as_string(), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(emitter.named(event::connection_status).back().json().at("protocol").as_string(), "direct");
}

}  // namespace
}  // namespace ladderscope

namespace ladderscope {
namespace {

// The fake gateway names venues as TWS does (NSDQ rows, NASDAQ prints) and
// its prints take size from the rows at the best price: through the real
// client and forwarders the prints fill those rows instead of counting
// off-venue.
TEST_F(DirectEndToEnd, TheSyntheticMarketsPrintsFillTheRowsOfTheirVenues) {
    fg::FakeGatewayConfig c;
    c.synthetic.enabled = true;
    c.synthetic.depth_rate = 20;
    c.synthetic.trade_interval = 20ms;
    start(c);
    auto started = run(commands::connect(*app, ConnectArgs{"abat", 10}));
    ASSERT_TRUE(started) << started.error();
    const LiquidityTracker& tracker = state->liquidity;
    ASSERT_TRUE(run_until([&] { return tracker.print_volume() >= 20'000; }, 10s)) << logs.all_text();
    // One print in eight goes off-exchange (FINRA): most volume is on a venue.
    EXPECT_GT(tracker.venue_volume() * 10, tracker.print_volume() * 6)
        << tracker.venue_volume() << " of " << tracker.print_volume();
    EXPECT_LT(tracker.off_venue(LiquidityWindow::session) * 10, tracker.print_volume() * 4);
    std::int64_t filled = 0;
    std::set<std::string> tape;
    for (const auto& update : emitter.named(event::trade_update)) {
        const auto exchange = update.json().at("exchange").as_string();
        EXPECT_NE(exchange, "NASDAQ") << "the tape shows the venue's code";
        tape.insert(std::string(exchange));
    }
    EXPECT_TRUE(tape.contains("NSDQ")) << "printed as NASDAQ";
    EXPECT_TRUE(tape.contains("EDGX")) << "printed as DRCTEDGE";
    for (const char* venue : {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX"}) {
        for (int level = 0; level < 10; ++level) {
            for (const Side side : {Side::bid, Side::ask}) {
                const double price = side == Side::bid ? 100.0 - 0.01 * (1 + level) : 100.0 + 0.01 * (1 + level);
                filled += tracker.maker_liquidity(side, price, venue, LiquidityWindow::session).filled;
            }
        }
    }
    EXPECT_GT(filled, 0) << logs.all_text();
}

}  // namespace
}  // namespace ladderscope

namespace ladderscope {
namespace {

// The gateway's halted, shortable and auction ticks become "market-state"
// events with the whole state, one per change.
TEST_F(DirectEndToEnd, MarketStateTicksBecomeMarketStateEvents) {
    auto c = scripted();
    c.script.market_data = {
        [](int req) { return fg::tick_generic(req, 49, 2); },
        [](int req) { return fg::tick_generic(req, 49, 2); },  // the same again: no new event
        [](int req) { return fg::tick_generic(req, 46, 1); },
        [](int req) { return fg::tick_price(req, 35, 10.07); },
        [](int req) { return fg::tick_size(req, 36, "-30000"); },
    };
    start(c);
    auto started = run(commands::connect(*app, ConnectArgs{"abat", 10}));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(run_until([&] { return emitter.count(event::market_state) >= 4; }, 5s)) << logs.all_text();
    run_until([] { return false; }, 100ms);
    const auto events = emitter.named(event::market_state);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.front().payload,
              R"({"halted":true,"halt_kind":"volatility","shortable":null,"short_restricted":false,)"
              R"("auction_volume":null,"auction_price":null,"auction_imbalance":null,"regulatory_imbalance":null})");
    EXPECT_EQ(events.back().payload,
              R"({"halted":true,"halt_kind":"volatility","shortable":1,"short_restricted":true,)"
              R"("auction_volume":null,"auction_price":10.07,"auction_imbalance":-30000,"regulatory_imbalance":null})");
}

}  // namespace
}  // namespace ladderscope
