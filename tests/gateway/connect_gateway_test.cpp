// The connect policy: address defaults, the client-id fallback with its log
// lines, the handshake's failures, and the release at shutdown.
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "gateway/tws_requests.hpp"
#include "gateway_fixture.hpp"

namespace ladderscope {
namespace {

namespace fg = fake_gateway;
using namespace std::chrono_literals;

class ConnectGateway : public testing::GatewayFixture {
protected:
    // The ibkr lines, each "level text".
    std::vector<std::string> connect_lines() const {
        std::vector<std::string> out;
        for (const auto& l : logs.lines()) {
            if (l.target == log::ibkr) out.push_back(l.level + " " + l.text);
        }
        return out;
    }
};

TEST_F(ConnectGateway, ATakenClientIdMovesOnToTheNextWithTheExactLines) {
    fg::FakeGatewayConfig config;
    config.client_ids_in_use = {1100};
    start_gateway(config);
    auto client = run(connect_gateway(io.get_executor(), args()));
    ASSERT_TRUE(client) << client.error();
    EXPECT_TRUE((*client)->is_open());
    EXPECT_EQ((*client)->server_version(), 176);

    const std::string at = "127.0.0.1:" + std::to_string(gateway->port());
    EXPECT_EQ(connect_lines(), (std::vector<std::string>{
                                   "info Connecting to IBKR at " + at + " (client_id=1100)",
                                   "warning Client ID 1100 in use, trying 1101",
                                   "info Connecting to IBKR at " + at + " (client_id=1101, retry 2/10)",
                                   "warning Connected with alternate client_id=1101 (original 1100 was in use)",
                               }));
    const auto records = gateway->connections();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].offered_versions, "v100..176");
    EXPECT_TRUE(records[0].refused);
    EXPECT_EQ(records[1].client_id, 1101);
}

// A refusal by error 326, and one by a close during the handshake ("early
// eof"), are the same to the fallback.
class TenConflicts : public ConnectGateway, public ::testing::WithParamInterface<fg::Refusal> {};

TEST_P(TenConflicts, TryTenIdsAndReturnTheTenthError) {
    fg::FakeGatewayConfig config;
    for (int id = 500; id < 520; ++id) config.client_ids_in_use.insert(id);
    config.refusal = GetParam();
    start_gateway(config);
    auto a = args();
    a.client_id = 500;
    a.health = std::make_shared<FeedHealth>();
    auto client = run(connect_gateway(io.get_executor(), a));
    ASSERT_FALSE(client);
    if (GetParam() == fg::Refusal::error_326) {
        EXPECT_EQ(client.error(), "TWS error 326: Unable to connect as the client id is already in use. "
                                  "Retry with a unique client id.");
        // The page is told the gateway's own error, with its number.
        EXPECT_EQ(a.health->reason.kind, FeedFault::gateway_error);
        EXPECT_EQ(a.health->reason.code, 326);
        EXPECT_EQ(a.health->reason.target, "127.0.0.1:" + std::to_string(gateway->port()));
    } else {
        EXPECT_EQ(client.error(), "IBKR gateway at 127.0.0.1:" + std::to_string(gateway->port()) +
                                      " closed the connection during the handshake (early eof)");
    }
    const auto records = gateway->connections();
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records.back().client_id, 509);
    std::size_t warnings = 0;
    for (const auto& line : connect_lines()) warnings += line.starts_with("warning Client ID ");
    EXPECT_EQ(warnings, 9u);
    EXPECT_TRUE(logs.contains("Client ID 508 in use, trying 509"));
    EXPECT_TRUE(logs.contains_fragment("(client_id=509, retry 10/10)"));
}

INSTANTIATE_TEST_SUITE_P(Refusals, TenConflicts, ::testing::Values(fg::Refusal::error_326, fg::Refusal::close),
                         [](const auto& test) { return test.param == fg::Refusal::error_326 ? "Error326" : "EarlyEof"; });

TEST_F(ConnectGateway, DefaultsAndARefusedConnectionReturnAtOnce) {
    // Nothing listens on 127.0.0.1:4001 here (checked first): the connect is
    // refused, which is no client-id conflict.
    boost::asio::ip::tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect({boost::asio::ip::make_address("127.0.0.1"), 4001}, ec);
    if (!ec) GTEST_SKIP() << "something listens on 127.0.0.1:4001";

    GatewayArgs a;
    a.health = std::make_shared<FeedHealth>();
    auto client = run(connect_gateway(io.get_executor(), a));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "Failed to connect to 127.0.0.1:4001: Connection refused");
    EXPECT_EQ(a.health->reason.kind, FeedFault::refused);
    EXPECT_EQ(a.health->reason.target, "127.0.0.1:4001");
    EXPECT_EQ(a.health->reason.text, client.error());
    EXPECT_EQ(connect_lines(), (std::vector<std::string>{"info Connecting to IBKR at 127.0.0.1:4001 (client_id=1100)"}));
}

TEST_F(ConnectGateway, AServerOutsideTheVersionRangeOrSilentIsRefused) {
    fg::FakeGatewayConfig old;
    old.server_version = 99;  // lower than any version this client offers
    start_gateway(old);
    auto refused = run(connect_gateway(io.get_executor(), args()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "IBKR gateway at 127.0.0.1:" + std::to_string(gateway->port()) +
                                   " answered with server version 99, outside 100..176");
    EXPECT_EQ(gateway->connections().size(), 1u);  // not a client-id conflict
    gateway->stop();

    // A peer that accepts and never answers.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    tws::ConnectOptions options;
    options.port = silent.local_endpoint().port();
    options.handshake_timeout = 100ms;
    auto timed_out = run(tws::TwsClient::connect(io.get_executor(), options));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "IBKR gateway at 127.0.0.1:" + std::to_string(options.port) +
                                     " did not complete the handshake within 100 ms");
    EXPECT_EQ(timed_out.detail().fault, FeedFault::timed_out);
}

TEST_F(ConnectGateway, TheTunnelAdmissionIsRegisteredBeforeTheConnectAndWithdrawnOnFailure) {
    start_gateway({});
    auto a = args();
    a.admission = std::make_shared<TunnelAdmission>();
    auto client = run(connect_gateway(io.get_executor(), a));
    ASSERT_TRUE(client) << client.error();
    // The fake gateway does not take registrations: the one entry waits.
    EXPECT_EQ(a.admission->pending(), 1u);

    gateway->stop();
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    a.port = closed.local_endpoint().port();
    closed.close();
    auto refused = run(connect_gateway(io.get_executor(), a));
    ASSERT_FALSE(refused);
    EXPECT_EQ(a.admission->pending(), 1u);  // the failed attempt's entry is gone
}

}  // namespace
}  // namespace ladderscope
