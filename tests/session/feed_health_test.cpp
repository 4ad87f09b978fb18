// The feed session's health figures: the monitor's arithmetic on a made-up
// clock, the "feed-health" event of a running and a stopping session, and
// the counters of the real relay clients against scripted relays (a gap, a
// garbage message, a relay that goes silent, a reconnect, a relay that keeps
// refusing) over loopback.
#include "session/feed_health_reporter.hpp"

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "relay/quic_client.hpp"
#include "relay/ws_client.hpp"
#include "session/feed_session.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/sim_script.hpp"
#include "support/test_ca.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope {
namespace {

namespace sim = relay_sim;
namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = FeedHealthMonitor::Clock;

TEST(FeedHealthMonitor, RatesIdleTimeAndTotalsFollowTheCounters) {
    auto health = std::make_shared<FeedHealth>();
    const auto t0 = Clock::time_point{} + 1h;
    FeedHealthMonitor monitor(health, "quic", t0);

    // Nothing yet: idle counts from the start.
    auto p = monitor.report(t0 + 1s, false);
    EXPECT_EQ(to_json(p),
              R"({"protocol":"quic","link":"connecting","messages_per_sec":0,"depth_messages_per_sec":0,)"
              R"("applied_per_sec":0,"depth_applied_per_sec":0,"messages":0,"applied":0,"gaps":0,"missed":0,)"
              R"("undecodable":0,"reconnects":0,"datagrams_dropped":0,"idle_ms":1000,"final":false,"reason":null})");

    health->link = FeedLink::up;
    health->received = 1500;
    health->depth_received = 1200;
    health->depth_applied = 1100;
    health->other_applied = 290;
    health->note_gap(17);
    health->note_gap(0);  // no gap
    health->note_gap(2);
    health->undecodable = 3;
    health->datagrams_dropped = 4;
    monitor.sample(t0 + 1250ms);  // the last message came before this sample
    p = monitor.report(t0 + 2s, false);
    EXPECT_EQ(p.link, "up");
    EXPECT_EQ(p.messages_per_sec, 1500u);
    EXPECT_EQ(p.depth_messages_per_sec, 1200u);
    EXPECT_EQ(p.applied_per_sec, 1390u);
    EXPECT_EQ(p.depth_applied_per_sec, 1100u);
    EXPECT_EQ(p.messages, 1500u);
    EXPECT_EQ(p.applied, 1390u);
    EXPECT_EQ(p.gaps, 2u);
    EXPECT_EQ(p.missed, 19u);
    EXPECT_EQ(p.undecodable, 3u);
    EXPECT_EQ(p.datagrams_dropped, 4u);
    EXPECT_EQ(p.idle_ms, 750u);

    // Rates cover the interval since the previous report, however long.
    health->received += 300;
    health->link = FeedLink::reconnecting;
    health->reconnects = 1;
    p = monitor.report(t0 + 4s, true);
    EXPECT_EQ(p.messages_per_sec, 150u);
    EXPECT_EQ(p.applied_per_sec, 0u);
    EXPECT_EQ(p.idle_ms, 0u) << "the report samples first";
    EXPECT_EQ(p.link, "reconnecting");
    EXPECT_EQ(p.reconnects, 1u);
    EXPECT_TRUE(p.final);
    p = monitor.report(t0 + 5500ms, false);
    EXPECT_EQ(p.messages_per_sec, 0u);
    EXPECT_EQ(p.idle_ms, 1500u);
}

TEST(FeedHealthMonitor, TheGatewayIsReportedByWhatTheForwardersSee) {
    auto health = std::make_shared<FeedHealth>();
    const auto t0 = Clock::time_point{} + 1h;
    FeedHealthMonitor monitor(health, "quic-tunnel", t0);
    health->depth_applied = 40;
    health->other_applied = 10;
    const auto p = monitor.report(t0 + 2s, false);
    EXPECT_EQ(p.link, "up") << "the gateway is connected before the session starts";
    EXPECT_EQ(p.messages, 50u);
    EXPECT_EQ(p.messages_per_sec, 25u);
    EXPECT_EQ(p.depth_messages_per_sec, 20u);
    EXPECT_EQ(p.applied, 50u);
    EXPECT_EQ(p.idle_ms, 0u);
}

// A session on the scripted transports: the event's cadence and its end.
class FeedHealthEvents : public testing::CoreFixture {
protected:
    std::vector<json::object> reports() const {
        std::vector<json::object> out;
        for (const auto& e : emitter.named(event::feed_health)) out.push_back(e.json().as_object());
        return out;
    }
};

TEST_F(FeedHealthEvents, OneReportASecondWithTheForwardersCountsAndAFinalOneAtTheStop) {
    state->settings.protocol = "quic-tunnel";
    state->settings.api_key = "key";
    state->settings.tunnel_ibkr_host = "gw:4001";
    auto started = run(start_session(*app, "ABAT"));
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(relay.gateways.size(), 1u);
    EXPECT_EQ(relay.gateways[0].start.health, state->feed_health) << "the gateway may count into the same record";

    auto& senders = relay.gateways[0].senders;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(senders.depth.try_send(DepthOperation{"NSDQ", 10.0, 100, i, Side::bid, DepthAction::insert}),
                  TrySend::sent);
    }
    ASSERT_EQ(senders.trade.try_send(TradeRecord{"12:00:01", 10.5, 200, "ARCA"}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return emitter.count(event::feed_health) >= 1; }, 3s));
    EXPECT_TRUE(emitter.named(event::feed_health)[0].payload.starts_with(R"({"protocol":"quic-tunnel","link":"up",)"));
    auto first = reports().front();
    EXPECT_EQ(first.at("messages").to_number<int>(), 4);
    EXPECT_EQ(first.at("applied").to_number<int>(), 4);
    EXPECT_FALSE(first.at("final").as_bool());

    ASSERT_TRUE(run_until([&] { return emitter.count(event::feed_health) >= 2; }, 3s));
    EXPECT_EQ(reports()[1].at("messages_per_sec").to_number<int>(), 0) << "nothing new in the second second";

    emitter.clear();
    run(commands::disconnect(*app));
    const auto names = emitter.names();
    ASSERT_EQ(emitter.count(event::feed_health), 1u) << "exactly one final report";
    EXPECT_TRUE(reports()[0].at("final").as_bool());
    EXPECT_EQ(reports()[0].at("applied").to_number<int>(), 4);
    EXPECT_EQ(names.back(), event::connection_status) << "the final report comes before the disconnect notice";
    EXPECT_FALSE(state->health_task);
    settle();
    EXPECT_EQ(emitter.count(event::feed_health), 1u) << "nothing after the final report";
}

TEST_F(FeedHealthEvents, ASessionReplacedByAnotherEndsWithItsFinalReport) {
    auto started = run(start_session(*app, "ABAT"));
    ASSERT_TRUE(started);
    ASSERT_EQ(relay.current().start.health, state->feed_health) << "the relay client counts into the session's record";
    const auto first_record = state->feed_health;
    started = run(start_session(*app, "MSFT"));
    ASSERT_TRUE(started);
    EXPECT_NE(state->feed_health, first_record) << "every session counts from zero";
    const auto finals = reports();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_TRUE(finals[0].at("final").as_bool());
    EXPECT_EQ(finals[0].at("protocol").as_string(), "ws");
}

// The real relay clients against the relay simulator, with short reconnect
// waits so that a reconnect takes a moment, not seconds.
enum class Road { ws, quic };

class FeedHealthEndToEnd : public testing::CoreFixture, public ::testing::WithParamInterface<Road> {
protected:
    static constexpr const char* kKey = "health-key";

    FeedHealthEndToEnd() {
        testing::trust_test_ca();
        const auto& pki = testing::test_pki();
        sim::RelaySimConfig c;
        c.api_key = kKey;
        c.tls = sim::TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
        c.quic = sim::QuicEndpointConfig{};
        relay_sim = std::make_unique<sim::RelaySim>(std::move(c));
        relay_sim->start();

        app->transports.run_ws = [](RelayTransportStart start) -> boost::asio::awaitable<void> {
            WsClientOptions options;
            options.reconnect_delay = 100ms;
            options.health = std::move(start.health);
            co_await run_ws_client(std::move(start.symbol), std::move(start.url), start.luld_enabled,
                                   std::move(start.stop), std::move(start.senders), options);
        };
        app->transports.run_quic = [](RelayTransportStart start) -> boost::asio::awaitable<void> {
            QuicClientStart quic{std::move(start.symbol), std::move(start.url), std::move(start.api_key),
                                 start.luld_enabled};
            QuicClientOptions options;
            options.reconnect_delay = 100ms;
            options.health = std::move(start.health);
            co_await run_quic_client(std::move(quic), std::move(start.stop), std::move(start.senders), options);
        };
        state->settings.protocol = GetParam() == Road::quic ? "quic" : "ws";
        state->settings.remote = relay_sim->url();
        state->settings.quic_url = relay_sim->quic_url();
        state->settings.api_key = kKey;
    }
    ~FeedHealthEndToEnd() override {
        run(commands::disconnect(*app));
        run_until([&] { return testing::all_connections_ended(*relay_sim); }, 500ms);
        relay_sim->stop();
    }

    bool quic() const { return GetParam() == Road::quic; }
    void connect() {
        auto started = run(commands::connect(*app, ConnectArgs{"ABAT", 10}));
        ASSERT_TRUE(started) << started.error();
    }
    // Runs until a report satisfies `pred` (up to `timeout`) and returns it.
    std::optional<json::object> report_where(const std::function<bool(const json::object&)>& pred,
                                             std::chrono::milliseconds timeout = 8s) {
        std::optional<json::object> found;
        std::size_t seen = 0;
        run_until([&] {
            const auto events = emitter.named(event::feed_health);
            for (; seen < events.size(); ++seen) {
                auto r = events[seen].json().as_object();
                if (pred(r)) {
                    found = std::move(r);
                    return true;
                }
            }
            return false;
        }, timeout);
        return found;
    }
    // The report after the first one that `pred` accepts: a second later,
    // the reorder window (under half a second) has settled every gap that
    // the first one's messages left.
    std::optional<json::object> settled_report_where(const std::function<bool(const json::object&)>& pred) {
        bool matched = false;
        return report_where([&](const json::object& o) {
            if (matched) return true;
            matched = pred(o);
            return false;
        });
    }
    static int num(const json::object& r, const char* key) { return r.at(key).to_number<int>(); }
    static sim::ConnectionScript script(std::vector<sim::ScriptStep> steps) {
        sim::ConnectionScript s;
        s.steps = std::move(steps);
        return s;
    }
    // Datagrams still under way when the relay closes are lost with the
    // connection: a moment for them to arrive first.
    static sim::ScriptStep let_arrive() { return sim::step::Pause{200ms}; }
    static L2Message depth(int position) { return l2::Depth{"ABAT", position, 0, "bid", 10.0 - 0.01 * position, 100, "EDGX"}; }

    testing::LogCapture logs;
    std::unique_ptr<sim::RelaySim> relay_sim;
};

TEST_P(FeedHealthEndToEnd, GapsAndUndecodableMessagesAreCounted) {
    std::vector<sim::ScriptStep> steps{
        testing::await_subscriptions(1),
        testing::send(1, depth(0)),
        sim::step::SendBinary{{0xc1, 0x00, 0xff}},  // not MessagePack
        testing::send(5, depth(1)),                 // 2-4 missed
        testing::send(6, l2::Trade{"ABAT", "14:30:05", 10.02, 150, "IEX"}),
    };
    if (quic()) steps.push_back(sim::step::SendStreamFrame{1000001, {0x80}});  // refused by its length: skipped
    relay_sim->add_script(script(std::move(steps)));
    connect();

    const int expected_messages = quic() ? 5 : 4;
    // Applied lags received by whatever still waits for the depth tick.
    const auto r = settled_report_where(
        [&](const json::object& o) { return num(o, "messages") == expected_messages && num(o, "applied") == 3; });
    ASSERT_TRUE(r) << logs.all_text();
    EXPECT_EQ(r->at("protocol").as_string(), quic() ? "quic" : "ws");
    EXPECT_EQ(r->at("link").as_string(), "up");
    EXPECT_EQ(num(*r, "gaps"), 1);
    EXPECT_EQ(num(*r, "missed"), 3);
    EXPECT_EQ(num(*r, "undecodable"), quic() ? 2 : 1);
    EXPECT_EQ(num(*r, "reconnects"), 0);
    EXPECT_EQ(num(*r, "datagrams_dropped"), 0);
}

TEST_P(FeedHealthEndToEnd, ASilentRelayShowsInTheIdleTimeWhileTheLinkStaysUp) {
    relay_sim->add_script(script({testing::await_subscriptions(1), testing::send(1, depth(0)), sim::step::GoSilent{}}));
    connect();
    const auto r = report_where([](const json::object& o) { return num(o, "idle_ms") >= 1000; });
    ASSERT_TRUE(r) << logs.all_text();
    EXPECT_EQ(r->at("link").as_string(), "up");
    EXPECT_EQ(num(*r, "messages"), 1);
    EXPECT_EQ(num(*r, "messages_per_sec"), 0);
}

TEST_P(FeedHealthEndToEnd, AReconnectIsCountedAndTheNewConnectionsNumberingIsNoGap) {
    relay_sim->add_script(script({testing::await_subscriptions(1), testing::send(7, depth(0)),
                                  testing::send(8, depth(1)), let_arrive(), sim::step::Close{}}));
    relay_sim->add_script(script({testing::await_subscriptions(1), testing::send(1, depth(2)),
                                  testing::send(2, depth(3))}));
    connect();
    const auto r = report_where([](const json::object& o) { return num(o, "messages") == 4 && num(o, "applied") == 4; });
    ASSERT_TRUE(r) << logs.all_text();
    EXPECT_EQ(num(*r, "reconnects"), 1);
    EXPECT_EQ(r->at("link").as_string(), "up");
    EXPECT_EQ(num(*r, "gaps"), 0) << "each connection numbers its messages afresh";
}

// A refusal that a retry alone may mend (an upgrade answered 503) leaves
// the link reconnecting; a refused key (the QUIC auth line) is failed, though
// the client keeps trying. Either way the report says why.
TEST_P(FeedHealthEndToEnd, ARelayThatKeepsRefusingLeavesTheLinkReconnectingOrFailedWithTheReason) {
    relay_sim->add_script(script({testing::await_subscriptions(1), testing::send(1, depth(0)), let_arrive(),
                                  sim::step::Close{}}));
    for (int i = 0; i < 100; ++i) {
        sim::ConnectionScript refuse;
        refuse.handshake = sim::Handshake::refuse;
        relay_sim->add_script(refuse);
    }
    connect();
    const auto r = report_where([](const json::object& o) { return num(o, "reconnects") >= 2; });
    ASSERT_TRUE(r) << logs.all_text();
    EXPECT_EQ(r->at("link").as_string(), quic() ? "failed" : "reconnecting");
    EXPECT_EQ(num(*r, "messages"), 1);
    const auto& reason = r->at("reason").as_object();
    EXPECT_EQ(reason.at("kind").as_string(), quic() ? "auth_refused" : "other");
    EXPECT_EQ(reason.at("target").as_string(), quic() ? relay_sim->quic_url() : relay_sim->url());
    EXPECT_NE(json::serialize(*r).find(quic() ? "QUIC auth failed" : "HTTP 503"), std::string::npos)
        << json::serialize(*r);
    EXPECT_EQ(json::serialize(*r).find(kKey), std::string::npos);
}

// QUIC only: datagrams that the client's own receive queue had no room for.
class QuicFeedHealth : public FeedHealthEndToEnd {};

TEST_P(QuicFeedHealth, DatagramsDroppedByTheClientsQueueAreCounted) {
    app->transports.run_quic = [](RelayTransportStart start) -> boost::asio::awaitable<void> {
        QuicClientStart quic{std::move(start.symbol), std::move(start.url), std::move(start.api_key),
                             start.luld_enabled};
        QuicClientOptions options;
        options.connection.datagram_queue_limit = 1;  // a burst overflows it
        options.health = std::move(start.health);
        co_await run_quic_client(std::move(quic), std::move(start.stop), std::move(start.senders), options);
    };
    constexpr int kBurst = 300;
    std::vector<sim::ScriptStep> steps{testing::await_subscriptions(1)};
    for (int i = 1; i <= kBurst; ++i) {
        steps.push_back(sim::step::SendEnvelope{{static_cast<std::uint64_t>(i), depth(i % 10)}, sim::Carrier::datagram});
    }
    steps.push_back(sim::step::SendEnvelope{{kBurst + 1, depth(0)}, sim::Carrier::stream});  // the end, reliably
    relay_sim->add_script(script(std::move(steps)));
    connect();
    const auto r = settled_report_where([](const json::object& o) {
        return num(o, "messages") + num(o, "datagrams_dropped") == kBurst + 1;
    });
    ASSERT_TRUE(r) << logs.all_text();
    EXPECT_GT(num(*r, "datagrams_dropped"), 0);
    EXPECT_GT(num(*r, "gaps"), 0) << "what the queue dropped shows as gaps too";
    EXPECT_LE(num(*r, "missed"), num(*r, "datagrams_dropped"));
}

INSTANTIATE_TEST_SUITE_P(Quic, QuicFeedHealth, ::testing::Values(Road::quic));

INSTANTIATE_TEST_SUITE_P(Roads, FeedHealthEndToEnd, ::testing::Values(Road::ws, Road::quic),
                         [](const ::testing::TestParamInfo<Road>& road) {
                             return road.param == Road::ws ? "WebSocket" : "Quic";
                         });

}  // namespace
}  // namespace ladderscope
