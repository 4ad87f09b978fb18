// The fake gateway's account as JSON: depth rows per connection, and the
// newest connection's book by side (TWS side 1 the bids, 0 the asks).
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tools/fake_gateway/gateway_stats.hpp"

namespace ladderscope::fake_gateway {
namespace {

TEST(GatewayStats, ConnectionsAndTheNewestBook) {
    GatewayConnectionRecord old_one;
    old_one.client_id = 1100;
    old_one.closed = true;
    old_one.depth_rows_sent = 40;
    old_one.book = {{1, 0, 99.99, 100, "NSDQ"}};
    GatewayConnectionRecord refused;
    refused.client_id = 1101;
    GatewayConnectionRecord newest;
    newest.client_id = 1100;
    newest.depth_rows_sent = 25;
    newest.book = {{0, 0, 100.01, 300, "ARCA"}, {1, 0, 99.99, 200, "NSDQ"}, {1, 1, 99.98, 0, "EDGX"}};

    const auto stats = boost::json::parse(stats_json({old_one, refused, newest})).as_object();
    const auto& connections = stats.at("connections").as_array();
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(connections.at(0).at("depth_sent").to_number<int>(), 40);
    EXPECT_TRUE(connections.at(0).at("closed").as_bool());
    EXPECT_EQ(connections.at(1).at("client_id").to_number<int>(), 1101);
    EXPECT_EQ(connections.at(2).at("depth_sent").to_number<int>(), 25);

    const auto& book = stats.at("book").as_object();
    const auto& bids = book.at("bids").as_array();
    ASSERT_EQ(bids.size(), 1u);  // a row of size 0 is no row
    EXPECT_EQ(bids.at(0).as_array().at(1).to_number<double>(), 99.99);
    EXPECT_EQ(bids.at(0).as_array().at(2).to_number<int>(), 200);
    const auto& asks = book.at("asks").as_array();
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks.at(0).as_array().at(3).as_string(), "ARCA");
}

TEST(GatewayStats, NoBookBeforeAnyDepth) {
    const auto stats = boost::json::parse(stats_json({GatewayConnectionRecord{}})).as_object();
    EXPECT_TRUE(stats.at("book").is_null());
}

}  // namespace
}  // namespace ladderscope::fake_gateway
