// The relay WebSocket client's connection phase: stop paths, refused
// upgrades, TLS verification, and keeping the API key out of the log.
#include <algorithm>

#include <boost/asio/ip/tcp.hpp>

#include "relay/ws_client_fixture.hpp"

namespace ladderscope::testing {
namespace {

class WsClientConnectTest : public WsClientFixture {};

TEST_F(WsClientConnectTest, StopBeforeConnectMakesNoConnection) {
    start_sim(Transport::ws, {});
    stop_.stop();
    start_client(client_url());

    ASSERT_TRUE(run_until([&] { return client_done_; }));
    EXPECT_FALSE(client_threw_);
    EXPECT_EQ(client_lines(), (std::vector<std::string>{"L2 WS task: shutdown before connect for ABC"}));
    EXPECT_TRUE(connections().empty());
}

// A relay that accepts TCP but never answers the TLS or WebSocket handshake:
// the stop ends the task at once, long before the 30 s handshake time-out.
TEST_F(WsClientConnectTest, StopDuringHangingHandshakeEndsTheTaskAtOnce) {
    for (const auto transport : {Transport::ws, Transport::wss}) {
        SCOPED_TRACE(transport_name(transport));
        client_done_ = false;
        rs::ConnectionScript stall;
        stall.handshake = rs::Handshake::stall;
        start_sim(transport, {stall});
        StopSignal stop(io_.get_executor());
        stop_ = stop;
        start_client(client_url(), false, WsClientOptions{});

        ASSERT_TRUE(run_until([&] { return connections().size() == 1 && connections()[0].stalled; }));
        const auto before = std::chrono::steady_clock::now();
        stop_.stop();
        ASSERT_TRUE(run_until([&] { return client_done_; }, 2s));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        EXPECT_EQ(logs_.count("L2 WS task: shutdown during connect for ABC"), transport == Transport::ws ? 1u : 2u);
        EXPECT_FALSE(logs_.contains_fragment("L2 WS connect failed"));
        // The abandoned attempt does not keep its socket.
        EXPECT_TRUE(sim_->wait_for([](const auto& c) { return c.size() == 1 && c[0].ended; }, 5s));
        sim_->stop();
    }
}

// A listener whose backlog is never accepted: the TCP connect may complete
// in the kernel, but no handshake answer ever comes.
TEST_F(WsClientConnectTest, StopWhileTheRelayNeverAccepts) {
    boost::asio::io_context other;
    boost::asio::ip::tcp::acceptor silent(other, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = silent.local_endpoint().port();
    start_client("wss://127.0.0.1:" + std::to_string(port) + "/api/ws/l2?api_key=" + std::string(kKey), false,
                 WsClientOptions{});
    run_until([] { return false; }, 100ms);
    ASSERT_FALSE(client_done_);

    stop_.stop();
    ASSERT_TRUE(run_until([&] { return client_done_; }, 1s));
    EXPECT_TRUE(logs_.contains("L2 WS task: shutdown during connect for ABC"));
}

TEST_F(WsClientConnectTest, StopDuringTheReconnectWaitEndsTheTask) {
    rs::ConnectionScript refused;
    refused.handshake = rs::Handshake::refuse;
    start_sim(Transport::ws, {refused});
    auto options = fast_options();
    options.reconnect_delay = 30s;
    start_client(client_url(), false, options);

    ASSERT_TRUE(run_until([&] { return logs_.contains("L2 WS disconnected for ABC, reconnecting in 5s..."); }));
    stop_.stop();
    ASSERT_TRUE(run_until([&] { return client_done_; }, 1s));
    EXPECT_EQ(connections().size(), 1u);
}

struct RefusalCase {
    const char* name;
    std::string key_query;  // what follows the path
    int status;
};

// A refused upgrade is a connection failure, logged with the key redacted,
// and followed by the reconnect wait.
TEST_F(WsClientConnectTest, RefusedUpgradeIsLoggedWithTheKeyRedacted) {
    const std::vector<RefusalCase> cases{
        {"missing key", "", 401},
        {"wrong key", "?api_key=" + std::string(kKey) + "x", 403},
        {"key after other parameters", "?depth=5&api_key=" + std::string(kKey) + "x&v=2", 403},
    };
    start_sim(sim_config(Transport::ws));
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        client_done_ = false;
        StopSignal stop(io_.get_executor());
        stop_ = stop;
        const auto before = connections().size();
        auto options = fast_options();
        options.health = std::make_shared<FeedHealth>();
        start_client(sim_->url() + tc.key_query, false, options);

        ASSERT_TRUE(run_until([&] { return count_lines_starting("L2 WS disconnected for ABC") > before; }))
            << logs_.all_text();
        const auto conns = connections();
        ASSERT_GT(conns.size(), before);
        EXPECT_EQ(conns[before].refused_status, tc.status);

        std::string shown = sim_->url();
        if (!tc.key_query.empty()) {
            shown += tc.key_query;
            const auto at = shown.find(std::string(kKey) + "x");
            shown.replace(at, kKey.size() + 1, "***");
        }
        const auto expected = "L2 WS connect failed (" + shown + "): WebSocket handshake failed: ";
        const auto lines = client_lines();
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.rfind(expected, 0) == 0; });
        ASSERT_NE(line, lines.end()) << logs_.all_text();
        EXPECT_NE(line->find("(HTTP " + std::to_string(tc.status) + ")"), std::string::npos) << *line;
        // The page is told the same, typed, and without the query.
        EXPECT_EQ(options.health->reason.kind, FeedFault::auth_refused);
        EXPECT_EQ(options.health->reason.target, sim_->url());

        stop_.stop();
        ASSERT_TRUE(run_until([&] { return client_done_; }));
    }
}

struct TlsCase {
    const char* name;
    const std::string* cert;
    const std::string* key;
    const char* host;
    bool connects;
    const char* reason;  // fragment of the failure line
};

// wss checks the chain against the trust store and the name against the URL's
// host (DNS name with SNI, or IP address).
TEST_F(WsClientConnectTest, TlsVerifiesChainAndHostName) {
    const auto& pki = test_pki();
    const TlsCase cases[] = {
        {"trusted, by IP", &pki.server_cert_pem, &pki.server_key_pem, "127.0.0.1", true, ""},
        {"trusted, by name", &pki.server_cert_pem, &pki.server_key_pem, "localhost", true, ""},
        {"other host", &pki.other_host_cert_pem, &pki.other_host_key_pem, "127.0.0.1", false, "IP address mismatch"},
        {"other host by name", &pki.other_host_cert_pem, &pki.other_host_key_pem, "localhost", false,
         "hostname mismatch"},
        {"unknown CA", &pki.untrusted_cert_pem, &pki.untrusted_key_pem, "127.0.0.1", false,
         "unable to get local issuer certificate"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        client_done_ = false;
        got_ = {};
        StopSignal stop(io_.get_executor());
        stop_ = stop;
        auto config = sim_config(Transport::wss);
        config.tls = rs::TlsIdentity{*tc.cert, *tc.key};
        start_sim(std::move(config));
        rs::ConnectionScript script;
        script.steps = {await_subscriptions(1), send(1, depth_msg(0, 1.0, 1))};
        sim_->add_script(script);
        const auto url = "wss://" + std::string(tc.host) + ":" + std::to_string(sim_->port()) + "/api/ws/l2?api_key=" +
                         std::string(kKey);
        const auto failures = count_lines_starting("L2 WS connect failed");
        auto options = fast_options();
        options.health = std::make_shared<FeedHealth>();
        start_client(url, false, options);

        if (tc.connects) {
            EXPECT_TRUE(run_until([&] { return got_.depth.size() == 1; })) << logs_.all_text();
        } else {
            ASSERT_TRUE(run_until([&] { return count_lines_starting("L2 WS connect failed") > failures; }))
                << logs_.all_text();
            EXPECT_TRUE(logs_.contains_fragment("TLS handshake failed: ")) << logs_.all_text();
            EXPECT_TRUE(logs_.contains_fragment(tc.reason)) << logs_.all_text();
            EXPECT_FALSE(connections().at(0).upgraded);
            EXPECT_EQ(options.health->reason.kind, FeedFault::tls);
            EXPECT_NE(options.health->reason.text.find(tc.reason), std::string::npos) << options.health->reason.text;
        }
        stop_.stop();
        ASSERT_TRUE(run_until([&] { return client_done_; }));
        sim_->stop();
    }
}

TEST_F(WsClientConnectTest, UnusableUrlsFailEachAttemptWithoutLeakingTheKey) {
    const std::pair<std::string, FeedFault> urls[] = {
        {"http://127.0.0.1:1/api/ws/l2?api_key=" + std::string(kKey), FeedFault::bad_setting},
        {"wss://user:" + std::string(kKey) + "@127.0.0.1:1/api/ws/l2", FeedFault::bad_setting},
        {"ws://127.0.0.1:1/api/ws/l2?api_key=" + std::string(kKey), FeedFault::refused},  // nobody listens
    };
    for (const auto& [url, kind] : urls) {
        SCOPED_TRACE(url);
        client_done_ = false;
        StopSignal stop(io_.get_executor());
        stop_ = stop;
        const auto failures = count_lines_starting("L2 WS connect failed (");
        auto options = fast_options();
        options.health = std::make_shared<FeedHealth>();
        start_client(url, false, options);
        ASSERT_TRUE(run_until([&] { return count_lines_starting("L2 WS connect failed (") > failures; }));
        EXPECT_EQ(options.health->reason.kind, kind) << options.health->reason.text;
        EXPECT_EQ(options.health->reason.target.find(kKey), std::string::npos);
        EXPECT_EQ(options.health->reason.text.find(kKey), std::string::npos);
        stop_.stop();
        ASSERT_TRUE(run_until([&] { return client_done_; }));
    }
    EXPECT_EQ(logs_.all_text().find(kKey), std::string::npos);  // (also checked for every test)
}

}  // namespace
}  // namespace ladderscope::testing
