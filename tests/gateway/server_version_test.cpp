// The gateway client across the server versions it accepts, against the fake
// gateway speaking each of them on loopback: the company line arrives whole
// (accents included) and the depth rows flow, while a gateway below the
// range is refused with the versions named.
#include <gtest/gtest.h>

#include "gateway/gateway_feed.hpp"
#include "gateway/tws_protocol.hpp"
#include "gateway_fixture.hpp"

namespace ladderscope {
namespace {

namespace fg = fake_gateway;

// The oldest accepted version, the versions where the messages the client
// reads or writes change (primary exchange of the depth request 149, stock
// type 152, escaped texts 153, size min tick 163, size rules 164), and the
// newest.
class AcceptedVersion : public testing::GatewayFixture, public ::testing::WithParamInterface<int> {};

TEST_P(AcceptedVersion, TheCompanyLineAndTheDepthRowsArriveWhole) {
    const std::string name = "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale";
    fg::FakeGatewayConfig config;
    config.server_version = GetParam();
    config.script.depth = {
        [](int req) { return fg::depth_l2(req, 0, "ARCA", 0, 1, 10.4, "300", true); },
        [](int req) { return fg::depth_l2(req, 1, "NS\xff" "DQ", 0, 1, 10.3, "200", true); },
    };
    config.script.contract_entries = {{"GLE", name, "Financial", "Banks", "Diversified", 42}};
    start_gateway(config);

    auto connected = run(connect_gateway(io.get_executor(), args()));
    ASSERT_TRUE(connected) << connected.error();
    GatewayClient client = *connected;
    EXPECT_EQ(client->server_version(), GetParam());

    auto depth = subscribe_depth(client, "GLE", 10);
    std::vector<DepthOperation> rows;
    ASSERT_TRUE(run_until([&] {
        DepthOperation op;
        while (depth.try_receive(op) == Receiver<DepthOperation>::Status::value) rows.push_back(op);
        return rows.size() >= 2;
    })) << logs.all_text();
    EXPECT_EQ(rows.at(0).market_maker, "ARCA");
    EXPECT_EQ(rows.at(0).size, 300);
    EXPECT_EQ(rows.at(1).market_maker, "NS\xef\xbf\xbd" "DQ");  // kept, the bad byte shown as U+FFFD

    auto company = run(fetch_company_info(client, "GLE"));
    ASSERT_TRUE(company) << logs.all_text();
    EXPECT_EQ(*company, (CompanyInfo{name, "Financial", "Banks"}));
}

INSTANTIATE_TEST_SUITE_P(ServerVersions, AcceptedVersion,
                         ::testing::Values(tws::kMinServerVersion, 149, 152, 153, 163, 164, tws::kMaxClientVersion),
                         [](const auto& test) { return "V" + std::to_string(test.param); });

class OldGateway : public testing::GatewayFixture {};

TEST_F(OldGateway, IsToldToUpdateWithTheVersionsNamed) {
    for (const int version : {tws::kMinClientVersion, tws::kMinServerVersion - 1}) {
        SCOPED_TRACE(version);
        fg::FakeGatewayConfig config;
        config.server_version = version;
        start_gateway(config);
        auto refused = run(connect_gateway(io.get_executor(), args()));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "IBKR gateway at 127.0.0.1:" + std::to_string(gateway->port()) +
                                       " answered with server version " + std::to_string(version) +
                                       "; Ladderscope needs server version 146..176 (smart depth, the market "
                                       "depth across exchanges): update TWS / IB Gateway");
        const auto records = gateway->connections();
        ASSERT_EQ(records.size(), 1u);  // no other client id tried: the id was not the trouble
        EXPECT_EQ(records[0].offered_versions, "v100..176");
        EXPECT_TRUE(records[0].messages.empty());  // the API was never started
        gateway->stop();
    }
}

}  // namespace
}  // namespace ladderscope
