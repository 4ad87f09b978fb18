// The gateway's four feeds against the fake gateway: the mapping of every
// stream, notices and errors in the log, contract details, a receiver that
// goes, a connection that goes, and messages that do not decode.
#include <cmath>

#include <gtest/gtest.h>

#include "base/rate_limited_warning.hpp"
#include "gateway/gateway_feed.hpp"
#include "gateway/tws_fields.hpp"
#include "gateway_fixture.hpp"

namespace ladderscope {
namespace {

namespace fg = fake_gateway;
using namespace std::chrono_literals;
using namespace std::string_literals;

class GatewayFeed : public testing::GatewayFixture {
protected:
    // After a lost connection the first new attempt waits `reconnect_first`,
    // and the wait doubles up to four times that.
    // A connection counts as stable once it has been up for `stable`.
    GatewayFeeds start(fg::FakeGatewayConfig config, std::chrono::milliseconds reconnect_first = 1s,
                       std::chrono::milliseconds stable = 30s) {
        start_gateway(std::move(config));
        auto a = args();
        a.health = health;
        a.reconnect_first = reconnect_first;
        a.reconnect_cap = 4 * reconnect_first;
        a.reconnect_stable = stable;
        auto feeds = run(start_gateway_feed(io.get_executor(), a, "ABAT", shutdown.watch()));
        EXPECT_TRUE(feeds) << feeds.error();
        return feeds ? std::move(*feeds) : GatewayFeeds{};
    }
    // Takes `n` values from `rx`, or fails.
    template <class T>
    std::vector<T> take(Receiver<T>& rx, std::size_t n) {
        std::vector<T> out;
        EXPECT_TRUE(run_until([&] {
            T v{};
            while (out.size() < n && rx.try_receive(v) == Receiver<T>::Status::value) out.push_back(std::move(v));
            return out.size() >= n;
        })) << logs.all_text();
        return out;
    }
    // The messages with message id `id` that clients sent.
    std::vector<std::string> requests(int id) const {
        std::vector<std::string> out;
        for (const auto& r : gateway->connections()) {
            for (const auto& m : r.messages) {
                if (fg::fields_of(m).at(0) == std::to_string(id)) out.push_back(m);
            }
        }
        return out;
    }
    template <class T>
    static bool closed(Receiver<T>& rx) {
        T v{};
        return rx.try_receive(v) == Receiver<T>::Status::closed;
    }

    StopSignal shutdown{io.get_executor()};
    std::shared_ptr<FeedHealth> health = std::make_shared<FeedHealth>();
};

TEST_F(GatewayFeed, EveryStreamIsMappedAndEveryStepLogged) {
    fg::FakeGatewayConfig c;
    const int v = c.server_version;
    c.script.depth = {
        [](int req) { return fg::depth_l1(req, 3, 1, 0, 10.5, "200"); },
        [v](int req) { return fg::error_message(req, 2152, "Exchanges - Depth: NSDQ ARCA", v); },
        [v](int req) { return fg::error_message(req, 10092, "Deep market data is not supported", v); },
        // Not decodable (the price): skipped, and the stream goes on.
        [](int req) { return tws::frame("13\0" "1\0"s + std::to_string(req) + "\0" "0\0" "NSDQ\0" "0\0" "1\0" "x\0" "1\0" "1\0"s); },
        [](int req) { return fg::depth_l2(req, 0, "NSDQ", 0, 1, 10.4, "2.9", true); },
        // A size no book may show: refused like the price above.
        [](int req) { return fg::depth_l2(req, 1, "ARCA", 7, 2, 10.6, "1e30", true); },
        [](int req) { return fg::depth_l2(req, 1, "ARCA", 7, 2, 10.6, "300", true); },
    };
    c.script.trades = {
        [](int req) { return fg::tick_by_tick_last(req, 1'700'000'000, 10.5, "100", "IEX"); },
        [v](int req) { return fg::error_message(req, 10189, "Failed to request tick-by-tick data", v); },
        [](int req) { return fg::tick_by_tick_last(req, 1'700'006'400, 10.25, "5", "ARCA"); },
    };
    c.script.market_data = {
        [](int req) { return fg::tick_price(req, 4, 10.5); },
        [](int req) { return fg::tick_size(req, 8, "25000"); },
        [](int req) { return fg::tick_size(req, 0, "5"); },
        [](int req) { return fg::tick_string(req, 48, "10.5;100;1700000000000;25000;10.4321;true"); },
        [](int req) { return fg::tick_string(req, 48, "10.5;100;1700000000000;25000;;true"); },
        [](int req) { return fg::tick_string(req, 45, "1;2;3;4;5"); },
        [](int req) { return fg::tick_size(req, 8, "0"); },
    };
    c.script.contract_entries = {{"ABAT", "American Battery Technology", "Industrial", "Batteries", "", 1},
                                 {"ABAT", "Second Listing", "Other", "Other", "", 2}};
    auto feeds = start(c);

    EXPECT_EQ(take(feeds.depth, 3), (std::vector<DepthOperation>{
                                        {"", 10.5, 200, 3, Side::ask, DepthAction::update},
                                        {"NSDQ", 10.4, 2, 0, Side::bid, DepthAction::insert},
                                        {"ARCA", 10.6, 300, 1, Side::ask, DepthAction::update},
                                    }));
    EXPECT_EQ(take(feeds.trade, 2), (std::vector<TradeRecord>{{"22:13:20", 10.5, 100, "IEX"},
                                                              {"00:00:00", 10.25, 5, "ARCA"}}));
    EXPECT_EQ(take(feeds.volume, 3),
              (std::vector<VolumeRecord>{{25000.0, 0.0}, {0.0, 10.4321}, {0.0, 0.0}}));
    EXPECT_EQ(take(feeds.company, 1),
              (std::vector<CompanyMessage>{CompanyInfo{"American Battery Technology", "Industrial", "Batteries"}}));

    for (const char* line : {
             "Subscribing to market depth for ABAT (10 rows, smart_depth=true)",
             "Subscribing to tick-by-tick trades for ABAT",
             "Subscribing to RT Volume for ABAT",
             "Market depth subscription active for ABAT",
             "Trade tick subscription active for ABAT",
             "RT Volume subscription active for ABAT",
             "Depth notice for ABAT: Exchanges - Depth: NSDQ ARCA",
             "Depth error for ABAT: TWS error 10092: Deep market data is not supported",
             "Trade tick error for ABAT: TWS error 10189: Failed to request tick-by-tick data",
             "ABAT: American Battery Technology | Industrial / Batteries",
             "Skipping undecodable IBKR message: gateway message 13: field 8 (price) is not a number: 'x'",
             "Skipping undecodable IBKR message: gateway message 13: field 9 (size) is out of range: 1e+30",
         }) {
        EXPECT_TRUE(logs.contains(line)) << line << "\n" << logs.all_text();
    }
    // The feed's health: every data message counted, the bad one as such.
    EXPECT_EQ(health->link, FeedLink::up);
    EXPECT_EQ(health->depth_received, 3u);
    EXPECT_EQ(health->undecodable, 2u);
    EXPECT_EQ(health->received, 3u + 2u + 2u + 7u + 2u);  // depth, bad rows, trades, ticks, contract entries

    // What the gateway was asked: 10 smart rows, AllLast, and besides RT
    // Volume (233) the auction values (225) and the shortable level (236).
    const auto depth = fg::fields_of(requests(10).at(0));
    EXPECT_EQ(depth.at(15), "10");
    EXPECT_EQ(depth.at(16), "1");
    EXPECT_EQ(fg::fields_of(requests(97).at(0)).at(14), "AllLast");
    EXPECT_EQ(fg::fields_of(requests(1).at(0)).at(16), "233,225,236");
}

TEST_F(GatewayFeed, ContractDetailsWithoutAnEntryOrWithAnErrorSendOneEmptyResult) {
    for (const bool error : {false, true}) {
        SCOPED_TRACE(error ? "error" : "no entry");
        fg::FakeGatewayConfig c;
        if (error) {
            c.script.contract_error = [](int req) {
                return fg::error_message(req, 200, "No security definition has been found for the request", 176);
            };
        }
        auto feeds = start(c);
        EXPECT_EQ(take(feeds.company, 1), (std::vector<CompanyMessage>{std::nullopt}));
        ASSERT_TRUE(run_until([&] { return closed(feeds.company); }));
        gateway->stop();
    }
    EXPECT_TRUE(logs.contains("No contract details found for ABAT"));
    EXPECT_TRUE(logs.contains("Failed to fetch contract details for ABAT: TWS error 200: "
                              "No security definition has been found for the request"));
}

TEST_F(GatewayFeed, ADroppedReceiverEndsItsTaskAndCancelsAtTheGateway) {
    fg::FakeGatewayConfig c;
    c.synthetic.enabled = true;
    c.synthetic.trade_interval = 20ms;
    c.synthetic.depth_rate = 200;
    auto feeds = start(c);
    take(feeds.trade, 1);
    feeds.trade = Receiver<TradeRecord>{};  // the trade forwarder stops

    ASSERT_TRUE(run_until([&] { return logs.contains("Trade tick stream ended for ABAT"); })) << logs.all_text();
    const auto lines = logs.lines();
    auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.text == text; });
    };
    ASSERT_NE(at("Trade receiver dropped for ABAT"), lines.end());
    EXPECT_EQ(at("Trade receiver dropped for ABAT")->level, "debug");
    EXPECT_EQ(at("Trade tick stream ended for ABAT")->level, "warning");
    EXPECT_LT(at("Trade receiver dropped for ABAT"), at("Trade tick stream ended for ABAT"));
    EXPECT_TRUE(gateway->wait_for([](const auto& r) {
        for (const auto& m : r.at(0).messages) {
            if (fg::fields_of(m).at(0) == "98") return true;  // cancelTickByTickData
        }
        return false;
    }, 2s));
    // The other feeds go on.
    const auto before = take(feeds.depth, 25).size();
    EXPECT_GE(take(feeds.depth, 5).size(), 5u);
    EXPECT_GT(before, 0u);
    EXPECT_FALSE(logs.contains("Market depth stream ended for ABAT"));
}

TEST_F(GatewayFeed, TheConnectionIsReleasedWhenTheStopTurnsTrueOrItsSenderGoes) {
    start_gateway({});
    for (const bool drop_signal : {false, true}) {
        SCOPED_TRACE(drop_signal ? "signal dropped" : "signal true");
        auto signal = std::make_unique<StopSignal>(io.get_executor());
        auto feeds = run(start_gateway_feed(io.get_executor(), args(), "ABAT", signal->watch()));
        ASSERT_TRUE(feeds) << feeds.error();
        const auto n = gateway->connections().size();
        signal->set(false);
        settle();
        EXPECT_EQ(logs.count("IBKR direct connection released for ABAT"), drop_signal ? 1u : 0u);
        if (drop_signal) {
            signal.reset();
        } else {
            signal->set(true);
        }
        const std::size_t released = drop_signal ? 2u : 1u;
        ASSERT_TRUE(run_until([&] { return logs.count("IBKR direct connection released for ABAT") == released; }))
            << logs.all_text();
        // The gateway sees the connection close.
        EXPECT_TRUE(gateway->wait_for([n](const auto& r) { return r.size() == n && r.back().closed; }, 2s));
    }
}

TEST_F(GatewayFeed, AConnectionThatGoesEndsEveryStreamAndAClosedOneFailsTheRequest) {
    fg::FakeGatewayConfig c;
    c.synthetic.enabled = true;
    auto feeds = start(c);
    take(feeds.depth, 1);
    gateway->drop_connections();
    ASSERT_TRUE(run_until([&] {
        return logs.contains("Market depth stream ended for ABAT") && logs.contains("Trade tick stream ended for ABAT") &&
               logs.contains("RT Volume stream ended for ABAT");
    })) << logs.all_text();

    // A request on a closed connection fails at once, without an end line.
    auto client = run(connect_gateway(io.get_executor(), args()));
    ASSERT_TRUE(client) << client.error();
    gateway->drop_connections();
    ASSERT_TRUE(run_until([&] { return !(*client)->is_open(); }));
    auto depth = subscribe_depth(*client, "ZZZ", 5);
    ASSERT_TRUE(run_until([&] { return logs.contains_fragment("Failed to subscribe to market depth for ZZZ: "); }));
    EXPECT_TRUE(logs.contains("Failed to subscribe to market depth for ZZZ: the IBKR connection is closed"));
    settle();
    EXPECT_FALSE(logs.contains("Market depth stream ended for ZZZ"));
    EXPECT_TRUE(closed(depth));
}

// A hostile gateway: rows at positions nobody asked for, and a stream of
// messages that do not decode. The rows are ignored, and the warnings of
// both kinds are a few lines a second with a count of the rest.
TEST_F(GatewayFeed, RowsBeyondTheRowsRequestedAndFloodsOfBadMessagesAreBounded) {
    using namespace std::string_literals;
    constexpr int kBad = 300;
    fg::FakeGatewayConfig c;
    for (const int position : {0, 9, 10, 500'000, -1, 1'000'000}) {
        c.script.depth.push_back([position](int req) { return fg::depth_l2(req, position, "NSDQ", 0, 1, 10.4, "100", true); });
    }
    for (int i = 0; i < kBad; ++i) {
        c.script.depth.push_back([](int req) {
            return tws::frame("13\0" "1\0"s + std::to_string(req) + "\0" "0\0" "NSDQ\0" "0\0" "1\0" "x\0" "1\0" "1\0"s);
        });
    }
    c.script.depth.push_back([](int req) { return fg::depth_l2(req, 3, "ARCA", 0, 0, 10.6, "200", true); });
    auto feeds = start(c);

    const auto rows = take(feeds.depth, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].position, 0);
    EXPECT_EQ(rows[1].position, 9);
    EXPECT_EQ(rows[2].position, 3);
    EXPECT_EQ(rows[2].market_maker, "ARCA");
    EXPECT_EQ(health->undecodable, static_cast<std::uint64_t>(kBad));

    EXPECT_TRUE(logs.contains("Ignoring IBKR depth rows for ABAT beyond the 10 rows requested: position 10"));
    EXPECT_TRUE(logs.contains("Ignoring IBKR depth rows for ABAT beyond the 10 rows requested: position 1000000"));
    const std::string bad_line =
        "Skipping undecodable IBKR message: gateway message 13: field 8 (price) is not a number: 'x'";
    // Within one second: the first few lines, and the rest only counted.
    EXPECT_EQ(logs.count(bad_line), RateLimitedWarning::kDefaultPerSecond) << logs.all_text();
    // When the connection ends, the count of the lines held back.
    gateway->drop_connections();
    const std::string held = "Skipping undecodable IBKR message: " +
                             std::to_string(kBad - RateLimitedWarning::kDefaultPerSecond) + " more not logged";
    ASSERT_TRUE(run_until([&] { return logs.contains_fragment(held); })) << logs.all_text();
    EXPECT_LE(logs.count_fragment("Skipping undecodable IBKR message"), RateLimitedWarning::kDefaultPerSecond + 2);
}

// A lost gateway connection: the rows it put in the book go, the link shows
// "reconnecting", and a new connection (client-id fallback and subscriptions
// anew) takes over after the back-off; a stop ends the attempts at once.
class GatewayReconnect : public GatewayFeed {};

TEST_F(GatewayReconnect, ALostConnectionClearsItsRowsAndANewOneTakesOver) {
    fg::FakeGatewayConfig c;
    c.script.depth = {
        [](int req) { return fg::depth_l2(req, 0, "NSDQ", 0, 1, 10.4, "100", true); },
        [](int req) { return fg::depth_l2(req, 1, "ARCA", 0, 1, 10.3, "200", true); },
        [](int req) { return fg::depth_l2(req, 0, "EDGX", 0, 0, 10.6, "300", true); },
    };
    auto feeds = start(c, 20ms);
    const auto first = take(feeds.depth, 3);
    EXPECT_EQ(health->link, FeedLink::up);

    gateway->drop_connections();
    ASSERT_TRUE(run_until([&] { return health->link == FeedLink::reconnecting; })) << logs.all_text();
    // The three rows go before the new connection sends its book again.
    const auto next = take(feeds.depth, 6);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(next[i].operation, DepthAction::remove);
    }
    EXPECT_EQ(next[0].side, Side::bid);
    EXPECT_EQ(next[2].side, Side::ask);
    EXPECT_EQ((std::vector<DepthOperation>(next.begin() + 3, next.end())), first);

    ASSERT_TRUE(run_until([&] { return health->link == FeedLink::up; })) << logs.all_text();
    EXPECT_EQ(health->reconnects, 1u);
    const auto connections = gateway->connections();
    ASSERT_EQ(connections.size(), 2u);
    // The second connection asked for everything again.
    EXPECT_EQ(connections[1].client_id, 1100);
    EXPECT_TRUE(logs.contains_fragment("IBKR connection lost for ABAT, reconnecting in 20 ms"));

    shutdown.stop();
    ASSERT_TRUE(run_until([&] { return logs.contains("IBKR direct connection released for ABAT"); }));
}

TEST_F(GatewayReconnect, AttemptsBackOffAndAStopEndsThemAtOnce) {
    fg::FakeGatewayConfig c;
    c.synthetic.enabled = true;
    auto feeds = start(c, 20ms);
    take(feeds.depth, 1);
    const auto port = gateway->port();
    gateway->stop();  // gone for good: every attempt is refused
    ASSERT_TRUE(run_until([&] { return logs.count_fragment("IBKR reconnect for ABAT failed: ") >= 3; }, 5s))
        << logs.all_text();
    EXPECT_TRUE(logs.contains_fragment("reconnecting in 20 ms"));
    EXPECT_TRUE(logs.contains_fragment("reconnecting in 40 ms"));
    EXPECT_TRUE(logs.contains_fragment("reconnecting in 80 ms"));
    EXPECT_FALSE(logs.contains_fragment("reconnecting in 160 ms")) << "capped";
    EXPECT_EQ(health->link, FeedLink::reconnecting);
    EXPECT_TRUE(logs.contains_fragment("Failed to connect to 127.0.0.1:" + std::to_string(port)));

    shutdown.stop();
    ASSERT_TRUE(run_until([&] { return logs.contains("IBKR direct connection released for ABAT"); }, 500ms))
        << logs.all_text();
    const auto attempts = logs.count_fragment("IBKR reconnect for ABAT failed: ");
    settle();
    EXPECT_EQ(logs.count_fragment("IBKR reconnect for ABAT failed: "), attempts) << "no attempt after the stop";
}

// A gateway that takes the handshake and then drops the connection, again
// and again: the waits grow as over failed attempts, up to the cap, and
// start again from the first only after a connection that stayed up.
class GatewayFlapping : public GatewayReconnect {
protected:
    // The waits announced over four lost connections, in ms.
    std::vector<std::string> waits_over_four_losses(std::chrono::milliseconds stable) {
        fg::FakeGatewayConfig c;
        c.script.depth = {[](int req) { return fg::depth_l2(req, 0, "NSDQ", 0, 1, 10.4, "100", true); }};
        auto feeds = start(c, 20ms, stable);
        take(feeds.depth, 1);
        for (std::uint64_t lost = 1; lost <= 4; ++lost) {
            gateway->drop_connections();
            EXPECT_TRUE(run_until([&] { return health->reconnects == lost && health->link == FeedLink::up; }, 5s))
                << logs.all_text();
        }
        std::vector<std::string> waits;
        const std::string lead = "IBKR connection lost for ABAT, reconnecting in ";
        for (const auto& l : logs.lines()) {
            if (l.text.rfind(lead, 0) == 0) waits.push_back(l.text.substr(lead.size()));
        }
        shutdown.stop();
        EXPECT_TRUE(run_until([&] { return logs.contains("IBKR direct connection released for ABAT"); }));
        return waits;
    }
};

TEST_F(GatewayFlapping, ConnectionsThatDropAtOnceMakeTheWaitGrow) {
    EXPECT_EQ(waits_over_four_losses(1h), (std::vector<std::string>{"20 ms", "40 ms", "80 ms", "80 ms"}))
        << logs.all_text();
}

TEST_F(GatewayFlapping, AConnectionThatStayedUpStartsTheWaitsAgain) {
    EXPECT_EQ(waits_over_four_losses(0ms), (std::vector<std::string>{"20 ms", "20 ms", "20 ms", "20 ms"}))
        << logs.all_text();
}

}  // namespace
}  // namespace ladderscope

namespace ladderscope {
namespace {

// The notices TWS sends, through the real client: to the connection (a farm
// broken and back, repeated as a flapping farm repeats it) and to the depth
// request; each change comes once on the status channel and in the health.
TEST_F(GatewayFeed, NoticesReachTheStatusAndTheHealthOncePerChange) {
    fg::FakeGatewayConfig c;
    const auto farm = [](int code, const char* text) {
        return [code, text](std::int32_t req, int version) { return fg::error_message(req, code, text, version); };
    };
    using fg::ScriptTarget;
    c.script.timed = {
        {0ms, ScriptTarget::depth, farm(309, "Max number (3) of market depth requests has been reached")},
        {100ms, ScriptTarget::connection, farm(2103, "Market data farm connection is broken:usfarm")},
        {150ms, ScriptTarget::connection, farm(2103, "Market data farm connection is broken:usfarm")},
        {200ms, ScriptTarget::connection, farm(2103, "Market data farm connection is broken:usfarm")},
        {400ms, ScriptTarget::connection, farm(2104, "Market data farm connection is OK:usfarm")},
        {450ms, ScriptTarget::connection, farm(2104, "Market data farm connection is OK:usfarm")},
        {500ms, ScriptTarget::connection, farm(7777, "Something new")},
        {550ms, ScriptTarget::connection, farm(7777, "Something new")},
    };
    auto feeds = start(c);
    ASSERT_TRUE(feeds.depth_status);
    const auto texts = take(feeds.depth_status, 3);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind("TWS 309: Max number (3) of market depth requests has been reached \u2014 close another "
                             "depth window in TWS or another viewer", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("TWS 2103: Market data farm connection is broken (usfarm)", 0), 0u) << texts[1];
    EXPECT_EQ(texts[2], "") << "the farm is back: the banner goes";
    ASSERT_TRUE(run_until([&] { return logs.contains_fragment("IBKR message 7777 for ABAT"); })) << logs.all_text();
    settle();
    EXPECT_FALSE(health->source_stalled());
    EXPECT_EQ(feeds.depth_status.size(), 0u) << "no repeat and nothing for the unknown code";
    EXPECT_EQ(logs.count("IBKR notice 2103 for ABAT: Market data farm connection is broken:usfarm"), 1u);
    EXPECT_EQ(logs.count("IBKR message 7777 for ABAT (logged once): Something new"), 1u);
}

}  // namespace
}  // namespace ladderscope

namespace ladderscope {
namespace {

// The halted, shortable and auction ticks come on the market-data stream and
// leave it on the market-state channel; values outside their documented
// range are dropped with one warning per tick type, not one per tick.
TEST_F(GatewayFeed, MarketStateTicksInRangeReachTheirChannel) {
    fg::FakeGatewayConfig c;
    c.script.market_data = {
        [](int req) { return fg::tick_generic(req, 49, 2); },       // a volatility halt
        [](int req) { return fg::tick_generic(req, 49, 7); },       // no such halt state
        [](int req) { return fg::tick_generic(req, 49, 7); },
        [](int req) { return fg::tick_generic(req, 46, 1); },       // nothing to borrow
        [](int req) { return fg::tick_generic(req, 46, 42); },      // beyond the levels
        [](int req) { return fg::tick_size(req, 34, "125000"); },   // auction volume
        [](int req) { return fg::tick_size(req, 34, "-5"); },       // negative volume
        [](int req) { return fg::tick_price(req, 35, 10.07); },     // indicative price
        [](int req) { return fg::tick_price(req, 35, -1); },        // no price any more
        [](int req) { return fg::tick_size(req, 36, "-30000"); },   // 30,000 to sell
        [](int req) { return fg::tick_size(req, 61, "12000"); },    // regulatory imbalance
        [](int req) { return fg::tick_size(req, 8, "25000"); },     // the volume still goes its way
        [](int req) { return fg::tick_generic(req, 49, 0); },       // trading again
    };
    auto feeds = start(c);
    ASSERT_TRUE(feeds.market);
    const auto ticks = take(feeds.market, 8);
    ASSERT_EQ(ticks.size(), 8u);
    const std::vector<std::pair<MarketField, double>> expected{
        {MarketField::halted, 2},           {MarketField::shortable, 1},         {MarketField::auction_volume, 125000},
        {MarketField::auction_price, 10.07}, {MarketField::auction_price, NAN},   {MarketField::auction_imbalance, -30000},
        {MarketField::regulatory_imbalance, 12000}, {MarketField::halted, 0},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ticks[i].field, expected[i].first);
        if (std::isnan(expected[i].second)) {
            EXPECT_TRUE(std::isnan(ticks[i].value));
        } else {
            EXPECT_EQ(ticks[i].value, expected[i].second);
        }
    }
    EXPECT_EQ(take(feeds.volume, 1), (std::vector<VolumeRecord>{{25000.0, 0.0}}));
    EXPECT_EQ(logs.count("Ignoring IBKR tick 49 for ABAT: value 7 is out of range (1 so far)"), 1u) << logs.all_text();
    EXPECT_FALSE(logs.contains_fragment("(2 so far)")) << "the repeat is counted, not logged";
    EXPECT_TRUE(logs.contains("Ignoring IBKR tick 46 for ABAT: value 42 is out of range (1 so far)"));
    EXPECT_TRUE(logs.contains("Ignoring IBKR tick 34 for ABAT: value -5 is out of range (1 so far)"));
}

}  // namespace
}  // namespace ladderscope

namespace ladderscope {
namespace {

// TWS's "Market depth data has been RESET" (317): the rows the feed put in
// the book go before the new ones come.
TEST_F(GatewayFeed, ABookResetRemovesTheRowsShownBeforeTheNewOnes) {
    fg::FakeGatewayConfig c;
    const int v = c.server_version;
    c.script.depth = {
        [](int req) { return fg::depth_l2(req, 0, "NSDQ", 0, 1, 10.00, "300", true); },
        [](int req) { return fg::depth_l2(req, 0, "ARCA", 0, 0, 10.05, "400", true); },
        [v](int req) {
            return fg::error_message(req, 317, "Market depth data has been RESET. Please empty deep book contents "
                                               "before applying any new entries.", v);
        },
        [](int req) { return fg::depth_l2(req, 0, "IEX", 0, 1, 10.01, "100", true); },
    };
    auto feeds = start(c);
    const auto ops = take(feeds.depth, 5);
    EXPECT_EQ(ops, (std::vector<DepthOperation>{
                       {"NSDQ", 10.00, 300, 0, Side::bid, DepthAction::insert},
                       {"ARCA", 10.05, 400, 0, Side::ask, DepthAction::insert},
                       {"", 0.0, 0, 0, Side::bid, DepthAction::remove},
                       {"", 0.0, 0, 0, Side::ask, DepthAction::remove},
                       {"IEX", 10.01, 100, 0, Side::bid, DepthAction::insert},
                   }));
    EXPECT_TRUE(logs.contains_fragment("Depth error for ABAT: TWS error 317: Market depth data has been RESET"));
}

}  // namespace
}  // namespace ladderscope
