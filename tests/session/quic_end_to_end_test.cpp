// The headless core watching a symbol through the real QUIC client and the
// relay simulator's QUIC endpoint, over loopback, with TLS verified against a
// CA made at test time.
#include <memory>

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "relay/relay_transports.hpp"
#include "session/feed_session.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/sim_script.hpp"
#include "support/test_ca.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope {
namespace {

namespace sim = relay_sim;
using namespace std::chrono_literals;

constexpr const char* kKey = "quic-e2e-key\"7";

class QuicEndToEnd : public testing::CoreFixture {
protected:
    QuicEndToEnd() {
        testing::trust_test_ca();
        app->transports = relay_transports();
        state->settings.protocol = "quic";
        state->settings.api_key = kKey;
    }
    ~QuicEndToEnd() override {
        run(commands::disconnect(*app));
        if (!relay_sim) return;
        run_until([&] { return testing::all_connections_ended(*relay_sim); }, 500ms);
        relay_sim->stop();
    }
    // A simulator serving QUIC with `cert` (the one for 127.0.0.1 by default).
    void start_relay(bool other_host_cert = false) {
        const auto& pki = testing::test_pki();
        sim::RelaySimConfig c;
        c.api_key = kKey;
        c.tls = other_host_cert ? sim::TlsIdentity{pki.other_host_cert_pem, pki.other_host_key_pem}
                                : sim::TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
        c.quic = sim::QuicEndpointConfig{0, 0.1};  // the market mixes in streams
        relay_sim = std::make_unique<sim::RelaySim>(std::move(c));
        relay_sim->start();
        state->settings.quic_url = relay_sim->quic_url();
    }
    void connect(const std::string& symbol) {
        auto started = run(commands::connect(*app, ConnectArgs{symbol, 10}));
        ASSERT_TRUE(started) << started.error();
    }
    int last_update_count() {
        const auto updates = emitter.named(event::depth_update);
        return updates.empty() ? 0 : updates.back().json().at("update_count").to_number<int>();
    }

    testing::LogCapture logs;
    std::unique_ptr<sim::RelaySim> relay_sim;
};

TEST_F(QuicEndToEnd, DatagramsAndStreamsReachThePageInOneSequence) {
    start_relay();
    sim::ConnectionScript script;
    script.steps = {
        testing::await_subscriptions(2),
        sim::step::SendEnvelope{{1, l2::ContractInfo{"ABAT", "American Battery Technology", "Industrial", "Batteries"}},
                                sim::Carrier::datagram},
        sim::step::SendEnvelope{
            {2, l2::Snapshot{"ABAT", {{0, "bid", 10.00, 300, "NSDQ"}}, {{0, "ask", 10.05, 400, "ARCA"}}}},
            sim::Carrier::datagram},
        // Datagrams come before streams at the client: 7 is always seen before 9.
        sim::step::SendEnvelope{{7, l2::Depth{"ABAT", 1, 0, "bid", 9.99, 100, "EDGX"}}, sim::Carrier::datagram},
        sim::step::SendEnvelope{{9, l2::Depth{"ABAT", 2, 0, "bid", 9.98, 100, "IEX"}}, sim::Carrier::stream},
        sim::step::SendStreamFrame{1000001, {0x80}},                          // refused by its length alone
        sim::step::SendBinary{{0xc1, 0x00, 0xff}, sim::Carrier::datagram},    // not MessagePack: skipped
        sim::step::SendBinary{{0xc1}, sim::Carrier::stream},
        sim::step::SendEnvelope{{10, l2::Trade{"ABAT", "14:30:05", 10.02, 150, "IEX"}}, sim::Carrier::stream},
        // A datagram now could overtake the streams before it: the client
        // takes waiting datagrams first.
        sim::step::SendEnvelope{{11, l2::Luld{"ABAT", 11.05, 9.05, "A"}}, sim::Carrier::stream},
    };
    relay_sim->add_script(script);
    state->luld_enabled = true;
    connect("abat");

    ASSERT_TRUE(run_until([&] {
        return emitter.count(event::luld_update) == 1 && emitter.count(event::trade_update) == 1 &&
               last_update_count() == 4;
    }, 5s)) << logs.all_text();
    const auto depth = emitter.named(event::depth_update).back().json().as_object();
    EXPECT_EQ(depth.at("bids").as_array().size(), 3u);
    EXPECT_EQ(depth.at("best_ask").to_number<double>(), 10.05);
    EXPECT_EQ(emitter.named(event::company_info).size(), 1u);
    EXPECT_EQ(emitter.named(event::trade_update)[0].payload,
              R"({"time":"14:30:05","price":10.02,"size":150,"exchange":"IEX"})");

    EXPECT_TRUE(logs.contains("L2 QUIC: connected to 127.0.0.1:" + relay_sim->quic_url().substr(17)));
    EXPECT_TRUE(logs.contains("L2 QUIC: authenticated and subscribed to ABAT (with LULD)"));
    EXPECT_EQ(logs.count("L2 QUIC seq gap: 4 messages missed (last=2, got=7)"), 1u);
    EXPECT_EQ(logs.count("L2 QUIC seq gap: 1 messages missed (last=7, got=9)"), 1u);
    EXPECT_TRUE(logs.contains("QUIC reliable stream payload too large: 1000001 bytes"));

    const auto records = relay_sim->connections();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].auth_line, R"({"action":"auth","api_key":"quic-e2e-key\"7"})");
    EXPECT_EQ(records[0].texts, (std::vector<std::string>{R"({"action":"subscribe","symbol":"ABAT"})",
                                                          R"({"action":"subscribe_luld","symbol":"ABAT"})"}));
}

TEST_F(QuicEndToEnd, RelayGoneIsAReadErrorAndTheNextConnectionStreamsTheMarket) {
    start_relay();
    sim::ConnectionScript closes;
    closes.steps = {testing::await_subscriptions(1), sim::step::Close{}};
    relay_sim->add_script(closes);  // the second connection gets the synthetic market
    state->luld_enabled = false;
    connect("ABAT");

    ASSERT_TRUE(run_until([&] { return logs.contains_fragment("QUIC datagram read error: "); }, 3s)) << logs.all_text();
    EXPECT_TRUE(logs.contains_fragment("L2 QUIC connection error for ABAT: QUIC datagram read error: "));
    EXPECT_TRUE(logs.contains("L2 QUIC disconnected for ABAT, reconnecting in 3s..."));
    // Three seconds later: a new connection, and the market's snapshot and
    // changes (datagrams, with a share of streams) reach the page.
    ASSERT_TRUE(run_until([&] { return last_update_count() > 50; }, 6s)) << logs.all_text();
    const auto records = relay_sim->connections();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].texts, (std::vector<std::string>{R"({"action":"subscribe","symbol":"ABAT"})"}));
    EXPECT_EQ(logs.count("L2 QUIC: authenticated and subscribed to ABAT"), 2u);
}

TEST_F(QuicEndToEnd, WrongKeyIsAnAuthFailureThenANewAttemptAndTheKeyIsNeverLogged) {
    start_relay();
    state->settings.api_key = "wrong-key-Zq9";
    connect("ABAT");
    ASSERT_TRUE(run_until([&] { return relay_sim->connections().size() == 2; }, 5s)) << logs.all_text();
    EXPECT_EQ(logs.count("L2 QUIC connection error for ABAT: QUIC auth failed: "
                         R"({"status":"error","message":"invalid api_key"})"),
              1u);
    EXPECT_TRUE(relay_sim->connections()[0].auth_refused);
    const auto text = logs.all_text();
    EXPECT_EQ(text.find("wrong-key-Zq9"), std::string::npos) << text;
    EXPECT_EQ(text.find("quic-e2e-key"), std::string::npos) << text;
}

TEST_F(QuicEndToEnd, AReplyLineBeyondTheLimitEndsTheAttempt) {
    start_relay();
    sim::ConnectionScript long_reply;
    long_reply.auth_reply = R"({"status":"ok","motd":")" + std::string(5000, 'x') + "\"}";
    relay_sim->add_script(long_reply);
    connect("ABAT");
    ASSERT_TRUE(run_until([&] { return logs.contains_fragment("L2 QUIC connection error for ABAT: "); }, 3s));
    EXPECT_TRUE(logs.contains("L2 QUIC connection error for ABAT: Response too large")) << logs.all_text();
    EXPECT_FALSE(logs.contains_fragment("authenticated and subscribed"));
}

TEST_F(QuicEndToEnd, ACertificateForAnotherNameIsRefused) {
    start_relay(true);
    connect("ABAT");
    ASSERT_TRUE(run_until([&] { return logs.contains_fragment("L2 QUIC connection error for ABAT: "); }, 3s));
    EXPECT_TRUE(logs.contains_fragment("certificate")) << logs.all_text();
    EXPECT_FALSE(logs.contains_fragment("L2 QUIC: connected to"));
    for (const auto& r : relay_sim->connections()) EXPECT_FALSE(r.upgraded);
}

TEST_F(QuicEndToEnd, DisconnectDuringTheHandshakeEndsTheClientWithoutAReconnect) {
    // A relay address where nothing ever answers.
    boost::asio::ip::udp::socket silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    state->settings.quic_url = "quic://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    connect("ABAT");
    ASSERT_TRUE(run_until([&] { return silent.available() > 0; }));  // the client's first packet
    run(commands::disconnect(*app));
    ASSERT_TRUE(run_until([&] { return logs.contains("L2 QUIC: clean disconnect for ABAT"); }, 2s)) << logs.all_text();
    settle();
    EXPECT_FALSE(logs.contains_fragment("reconnecting in 3s"));
}

}  // namespace
}  // namespace ladderscope
