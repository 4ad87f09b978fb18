// The relay WebSocket client against the relay simulator: what it subscribes
// to, what it delivers, how it treats text, control and broken frames, and how
// it reconnects, a silent relay included.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "book/order_book.hpp"

#include "relay/control_messages.hpp"
#include "relay/ws_client_fixture.hpp"

namespace ladderscope::testing {
namespace {

constexpr const char* kSubscribe = R"({"action":"subscribe","symbol":"ABC"})";
constexpr const char* kSubscribeLuld = R"({"action":"subscribe_luld","symbol":"ABC"})";
constexpr const char* kConnected = "L2 WS connected, subscribed to ABC";
constexpr const char* kDisconnected = "L2 WS disconnected for ABC, reconnecting in 5s...";

// The connection, error and sequence lines of the client, in order.
std::vector<std::string> stream_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [](const std::string& l) { return l.rfind("L2 WS", 0) == 0 || l.rfind("L2 seq", 0) == 0; });
    return out;
}

struct StreamCase {
    Transport transport;
    bool luld;
};

class WsClientStreamTest : public WsClientFixture, public ::testing::WithParamInterface<StreamCase> {};

// Every kind of relay message arrives on its channel with its contents, over
// ws and over verified wss, with and without the LULD subscription.
TEST_P(WsClientStreamTest, SubscribesAndDeliversEveryRecordKind) {
    const auto [transport, luld] = GetParam();
    rs::ConnectionScript script;
    script.steps = {
        await_subscriptions(luld ? 2 : 1),
        send(1, l2::ContractInfo{"ABC", "ABC Corp", "Technology", "Software"}),
        send(2, depth_msg(3, 10.25, 300, "bid", 0, "ARCA")),
        send(3, depth_msg(1, 10.3, 0, "ask", 2)),
        send(4, l2::Trade{"ABC", "09:30:01", 10.27, 150, "IEX"}),
        send(5, l2::RtVolume{"ABC", 12345.0, 10.26}),
        send(6, l2::DepthStatus{"ABC", "Depth feed restored"}),
        send(7, l2::Luld{"ABC", 11.0, 9.5, std::string("A")}),
        send(8, l2::Snapshot{"ABC", {{0, "bid", 10.2, 100, "MEMX"}}, {{0, "ask", 10.4, 200, ""}}}),
    };
    start_sim(transport, {script});
    start_client(client_url(), luld);

    // Each channel has a consumer of its own, and they run in no set order.
    ASSERT_TRUE(run_until([&] {
        return got_.depth.size() == 4 && got_.trades.size() == 1 && got_.volumes.size() == 1 &&
               got_.companies.size() == 1 && got_.statuses.size() == 1 && got_.lulds.size() == 1;
    })) << logs_.all_text();

    const std::vector<DepthOperation> expected_depth{
        {"ARCA", 10.25, 300, 3, Side::bid, DepthAction::insert},
        {"NSDQ", 10.3, 0, 1, Side::ask, DepthAction::remove},
        {"MEMX", 10.2, 100, 0, Side::bid, DepthAction::insert},
        {"", 10.4, 200, 0, Side::ask, DepthAction::insert},
    };
    EXPECT_EQ(got_.depth, expected_depth);
    EXPECT_EQ(got_.trades, (std::vector<TradeRecord>{{"09:30:01", 10.27, 150, "IEX"}}));
    EXPECT_EQ(got_.volumes, (std::vector<VolumeRecord>{{12345.0, 10.26}}));
    EXPECT_EQ(got_.companies, (std::vector<CompanyMessage>{CompanyInfo{"ABC Corp", "Technology", "Software"}}));
    EXPECT_EQ(got_.statuses, (std::vector<std::string>{"Depth feed restored"}));
    EXPECT_EQ(got_.lulds, (std::vector<LuldBand>{{11.0, 9.5}}));

    const auto conns = connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].target, "/api/ws/l2?api_key=" + std::string(kKey));
    const std::vector<std::string> expected_texts =
        luld ? std::vector<std::string>{kSubscribe, kSubscribeLuld} : std::vector<std::string>{kSubscribe};
    EXPECT_EQ(conns[0].texts, expected_texts);
    EXPECT_TRUE(logs_.contains(luld ? "L2 WS connected, subscribed to ABC (with LULD)"
                                    : "L2 WS connected, subscribed to ABC"));
    EXPECT_EQ(count_lines_starting("L2 seq gap"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, WsClientStreamTest,
                         ::testing::Values(StreamCase{Transport::ws, false}, StreamCase{Transport::ws, true},
                                           StreamCase{Transport::wss, false}, StreamCase{Transport::wss, true}),
                         [](const auto& param_info) {
                             return std::string(transport_name(param_info.param.transport)) +
                                    (param_info.param.luld ? "_luld" : "_plain");
                         });

class WsClientTest : public WsClientFixture {};

TEST_F(WsClientTest, AnswersPingTextAndPingFramesAndLogsOtherTexts) {
    rs::ConnectionScript script;
    script.steps = {
        await_subscriptions(1),
        rs::step::SendText{R"({"type":"Ping"})"},
        rs::step::Await{rs::step::Inbound::text, 2},
        rs::step::SendText{R"({"type":"ping"})"},
        rs::step::SendText{"hello"},
        rs::step::SendText{R"({"type":"Status","state":"ok"})"},
        rs::step::SendText{R"([1,2])"},
        rs::step::SendText{R"({"type":7})"},
        rs::step::SendPingFrame{std::string("pl\0ad", 5)},
        rs::step::Await{rs::step::Inbound::pong_frame, 1},
        send(1, depth_msg(0, 1.0, 1)),  // everything before it has been handled
    };
    start_sim(Transport::ws, {script});
    start_client(client_url());

    ASSERT_TRUE(run_until([&] { return got_.depth.size() == 1; })) << logs_.all_text();
    const auto conns = connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].texts, (std::vector<std::string>{kSubscribe, ws_pong_message()}));
    EXPECT_EQ(conns[0].pong_payloads, (std::vector<std::string>{std::string("pl\0ad", 5)}));

    EXPECT_TRUE(logs_.contains(R"(L2 WS unknown text message: {"type":"ping"})"));
    EXPECT_TRUE(logs_.contains(R"(L2 WS status message: {"type":"Status","state":"ok"})"));
    EXPECT_TRUE(logs_.contains("L2 WS unknown text message: [1,2]"));
    EXPECT_TRUE(logs_.contains(R"(L2 WS unknown text message: {"type":7})"));
    EXPECT_FALSE(logs_.contains_fragment("hello"));
    for (const auto& line : logs_.lines()) {
        if (line.text.find("text message") != std::string::npos ||
            line.text.find("status message") != std::string::npos) {
            EXPECT_EQ(line.level, "debug") << line.text;
        }
    }
}

TEST_F(WsClientTest, SkipsUndecodableFramesAndWarnsOnSequenceGaps) {
    rs::ConnectionScript script;
    script.steps = {
        await_subscriptions(1),
        send(10, depth_msg(0, 1.0, 1)),
        rs::step::SendBinary{{0xc1}},                    // not MessagePack
        rs::step::SendBinary{{0x82, 0xa3, 's', 'e'}},  // truncated map
        send(13, depth_msg(1, 2.0, 2)),                  // 11 and 12 missed
        send(13, depth_msg(2, 3.0, 3)),                  // repeated: silent
        send(9, depth_msg(3, 4.0, 4)),                   // backwards: silent
        send(10, depth_msg(4, 5.0, 5)),
    };
    start_sim(Transport::ws, {script});
    start_client(client_url());

    ASSERT_TRUE(run_until([&] { return got_.depth.size() == 5; })) << logs_.all_text();
    for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(got_.depth[static_cast<std::size_t>(i)].position, i);
    EXPECT_EQ(count_lines_starting("Failed to decode msgpack L2 message: "), 2u);
    EXPECT_EQ(count_lines_starting("L2 seq gap"), 1u);
    const auto lines = logs_.lines();
    const auto gap = std::find_if(lines.begin(), lines.end(), [](const LogLine& l) {
        return l.text == "L2 seq gap: 2 messages missed (last=10, got=13)";
    });
    ASSERT_NE(gap, lines.end());
    EXPECT_EQ(gap->level, "warning");
    EXPECT_EQ(gap->target, log::ws_client);
    EXPECT_EQ(connections().size(), 1u);  // bad frames do not cost the connection
}

// A relay that closes right after the subscription gets a new connection
// after the reconnect delay, with a fresh sequence check.
TEST_F(WsClientTest, ReconnectsAfterTheRelayCloses) {
    rs::ConnectionScript first;
    first.steps = {await_subscriptions(1), send(50, depth_msg(0, 1.0, 1)), rs::step::Close{}};
    rs::ConnectionScript second;
    second.steps = {await_subscriptions(1), send(90, depth_msg(1, 2.0, 2))};
    start_sim(Transport::ws, {first, second});
    auto options = fast_options();
    options.reconnect_delay = 300ms;
    start_client(client_url(), false, options);

    ASSERT_TRUE(run_until([&] { return got_.depth.size() == 2; })) << logs_.all_text();
    const auto conns = connections();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[1].texts, (std::vector<std::string>{kSubscribe}));

    const std::vector<std::string> expected{kConnected, kDisconnected, kConnected};
    // No error line for a clean close, no gap across connections.
    EXPECT_EQ(stream_lines(client_lines()), expected);
}

// The delay (the default one here) passes before any new attempt, and a stop
// ends the wait at once.
TEST_F(WsClientTest, WaitsTheReconnectDelayAndAStopEndsTheWait) {
    rs::ConnectionScript first;
    first.steps = {await_subscriptions(1), rs::step::Close{}};
    start_sim(Transport::ws, {first});
    start_client(client_url(), false, WsClientOptions{});

    ASSERT_TRUE(run_until([&] { return logs_.contains(kDisconnected); })) << logs_.all_text();
    io_.poll();  // whatever the client would do at once, it has done
    stop_.stop();
    ASSERT_TRUE(run_until([&] { return client_done_; }, 2s)) << logs_.all_text();
    EXPECT_FALSE(client_threw_);

    // Still in the wait when stopped: not even a connect was under way, which
    // would have logged "shutdown during connect".
    EXPECT_EQ(client_lines().back(), kDisconnected) << logs_.all_text();
    EXPECT_EQ(connections().size(), 1u);
}

// The client's log line promises it.
TEST(WsClientOptionsTest, DefaultReconnectDelayIsFiveSeconds) {
    EXPECT_EQ(WsClientOptions{}.reconnect_delay, std::chrono::seconds(5));
}

class WsClientIdleTest : public WsClientFixture, public ::testing::WithParamInterface<Transport> {
protected:
    static constexpr auto kIdle = 300ms;

    static WsClientOptions idle_options() {
        auto o = fast_options();
        o.idle_timeout = kIdle;
        return o;
    }
};

// A relay that stops answering anything, with the connection still open, is
// a receive error within the idle time-out: the same lines as any other, the
// dead connection closed, and a new one made.
TEST_P(WsClientIdleTest, SilentRelayIsTakenForDeadAndReplaced) {
    rs::ConnectionScript silent;
    silent.steps = {await_subscriptions(1), send(1, depth_msg(0, 1.0, 1)), rs::step::GoSilent{}};
    rs::ConnectionScript healthy;
    healthy.steps = {await_subscriptions(1), send(1, depth_msg(1, 2.0, 2))};
    start_sim(GetParam(), {silent, healthy});
    start_client(client_url(), false, idle_options());

    ASSERT_TRUE(run_until([&] { return got_.depth.size() == 2; })) << logs_.all_text();
    EXPECT_EQ(got_.depth[1].position, 1);
    ASSERT_EQ(connections().size(), 2u);
    EXPECT_TRUE(sim_->wait_for([](const auto& c) { return c[0].ended; }, 5s));  // the client let it go

    const std::string error =
        "L2 WS error: the relay sent nothing for 300ms (no data, no answer to a ping); connection presumed dead";
    const std::vector<std::string> expected{kConnected, error, kDisconnected, kConnected};
    EXPECT_EQ(stream_lines(client_lines()), expected);
    for (const auto& line : logs_.lines()) {
        if (line.text == error) {
            EXPECT_EQ(line.level, "error");
        }
    }
}

// A relay with nothing to say for several idle periods, but answering the
// client's pings, keeps its connection.
TEST_P(WsClientIdleTest, QuietRelayThatAnswersPingsIsKept) {
    rs::ConnectionScript quiet;
    quiet.steps = {await_subscriptions(1), send(1, depth_msg(0, 1.0, 1)), rs::step::Pause{kIdle * 4},
                   send(2, depth_msg(1, 2.0, 2))};
    start_sim(GetParam(), {quiet});
    start_client(client_url(), false, idle_options());

    // A dropped client would come back to the synthetic market instead.
    ASSERT_TRUE(run_until([&] { return got_.depth.size() >= 2 || connections().size() > 1; }))
        << logs_.all_text();
    EXPECT_EQ(connections().size(), 1u);
    ASSERT_EQ(got_.depth.size(), 2u);
    EXPECT_EQ(got_.depth[1].position, 1);
    EXPECT_EQ(stream_lines(client_lines()), std::vector<std::string>{kConnected});
}

INSTANTIATE_TEST_SUITE_P(Transports, WsClientIdleTest, ::testing::Values(Transport::ws, Transport::wss),
                         [](const auto& param_info) { return std::string(transport_name(param_info.param)); });

TEST_F(WsClientTest, DroppedConnectionAndOversizedMessageLeadToReconnect) {
    for (const auto transport : {Transport::ws, Transport::wss}) {
        SCOPED_TRACE(transport_name(transport));
        const auto errors = count_lines_starting("L2 WS error: ");
        const auto disconnects = logs_.count("L2 WS disconnected for ABC, reconnecting in 5s...");
        got_ = {};
        client_done_ = false;
        StopSignal stop(io_.get_executor());
        stop_ = stop;
        rs::ConnectionScript dropped;
        dropped.steps = {await_subscriptions(1), rs::step::Drop{}};
        rs::ConnectionScript oversized;
        oversized.steps = {await_subscriptions(1), rs::step::SendBinary{std::vector<std::uint8_t>(4096, 0x90)}};
        rs::ConnectionScript healthy;
        healthy.steps = {await_subscriptions(1), send(1, depth_msg(0, 1.0, 1))};
        start_sim(transport, {dropped, oversized, healthy});
        auto options = fast_options();
        options.max_message_bytes = 1024;
        start_client(client_url(), false, options);

        ASSERT_TRUE(run_until([&] { return got_.depth.size() == 1; })) << logs_.all_text();
        EXPECT_EQ(connections().size(), 3u);
        // A drop without closing handshake is an end of stream; only the
        // oversized message is an error.
        EXPECT_EQ(count_lines_starting("L2 WS error: ") - errors, 1u) << logs_.all_text();
        EXPECT_EQ(logs_.count("L2 WS disconnected for ABC, reconnecting in 5s...") - disconnects, 2u);
        stop_.stop();
        ASSERT_TRUE(run_until([&] { return client_done_; }));
    }
}

struct MarketCase {
    const char* name;
    double rate;
    bool flood;
};

// The synthetic market of the demo: company, notice, snapshot, a stream that
// keeps the book uncrossed, LULD on request, and Ping texts answered.
TEST_F(WsClientTest, StreamsTheSyntheticMarket) {
    constexpr MarketCase cases[] = {{"paced", 4000.0, false}, {"flood", 0.0, true}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        got_ = {};
        client_done_ = false;
        StopSignal stop(io_.get_executor());
        stop_ = stop;
        auto config = sim_config(Transport::ws);
        config.market.messages_per_second = tc.rate;
        config.market.flood = tc.flood;
        config.market.ping_interval = 20ms;
        config.market.seed = 7;
        start_sim(std::move(config));
        start_client(client_url(), true);

        ASSERT_TRUE(run_until([&] {
            return got_.depth.size() > 500 && !got_.lulds.empty() && !got_.trades.empty() &&
                   !connections().empty() && connections()[0].texts.size() >= 3;  // subscriptions and a pong
        })) << logs_.all_text();
        ASSERT_EQ(got_.companies.size(), 1u);
        ASSERT_TRUE(got_.companies[0].has_value());
        EXPECT_EQ(got_.companies[0]->long_name, "ABC Synthetic Holdings Inc");
        ASSERT_FALSE(got_.statuses.empty());
        EXPECT_EQ(got_.statuses[0], "Synthetic depth feed: 8 venues");
        EXPECT_GT(got_.lulds[0].limit_up, got_.lulds[0].limit_down);
        EXPECT_EQ(connections()[0].texts[2], ws_pong_message());
        EXPECT_EQ(count_lines_starting("L2 seq gap"), 0u);

        OrderBook book("ABC");
        std::set<std::string> venues;
        for (const auto& op : got_.depth) {
            book.apply_operation(op);
            venues.insert(op.market_maker);
            if (book.best_bid() && book.best_ask()) {
                ASSERT_LT(*book.best_bid(), *book.best_ask());
            }
        }
        EXPECT_EQ(venues.size(), 8u);
        stop_.stop();
        ASSERT_TRUE(run_until([&] { return client_done_; }));
    }
}

TEST_F(WsClientTest, StopSignalFalseKeepsStreamingAndTrueClosesTheConnection) {
    rs::ConnectionScript script;
    script.steps = {await_subscriptions(1), send(1, depth_msg(0, 1.0, 1)), rs::step::Pause{200ms},
                    send(2, depth_msg(1, 1.0, 1))};
    start_sim(Transport::ws, {script});
    start_client(client_url());
    ASSERT_TRUE(run_until([&] { return got_.depth.size() == 1; })) << logs_.all_text();

    // A change to false while a read is pending must not cost the stream.
    stop_.set(false);
    ASSERT_TRUE(run_until([&] { return got_.depth.size() == 2; })) << logs_.all_text();
    EXPECT_FALSE(client_done_);

    stop_.stop();
    ASSERT_TRUE(run_until([&] { return client_done_; }, 2s));
    EXPECT_FALSE(client_threw_);
    EXPECT_TRUE(logs_.contains("L2 WS task: shutdown signal for ABC, closing"));
    EXPECT_TRUE(sim_->wait_for([](const auto& c) { return c.size() == 1 && c[0].client_close_frame; }, 5s));
    EXPECT_EQ(logs_.count("L2 WS disconnected for ABC, reconnecting in 5s..."), 0u);
}

TEST_F(WsClientTest, ReceiverGoneClosesWithoutReconnecting) {
    rs::ConnectionScript script;
    script.steps = {await_subscriptions(1), send(1, depth_msg(0, 1.0, 1)), send(2, depth_msg(1, 1.0, 1)),
                    send(3, depth_msg(2, 1.0, 1))};
    start_sim(Transport::ws, {script});
    drop_depth_after_ = 1;
    start_client(client_url());

    ASSERT_TRUE(run_until([&] { return client_done_; })) << logs_.all_text();
    EXPECT_TRUE(logs_.contains("Receiver dropped, closing WS"));
    EXPECT_TRUE(sim_->wait_for([](const auto& c) { return !c.empty() && c[0].client_close_frame; }, 5s));
    EXPECT_EQ(connections().size(), 1u);
    EXPECT_EQ(logs_.count("L2 WS disconnected for ABC, reconnecting in 5s..."), 0u);
}

}  // namespace
}  // namespace ladderscope::testing
