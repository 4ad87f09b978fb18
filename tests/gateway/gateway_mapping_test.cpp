// How gateway messages become feed records: sizes, sides, operations, trade
// times and the RT Volume text.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "gateway/gateway_mapping.hpp"

namespace ladderscope {
namespace {

TEST(GatewayMapping, SizesTruncateTowardZeroAndSaturate) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const struct {
        double size;
        std::int64_t expected;
    } cases[] = {
        {2.9, 2}, {-2.9, -2}, {200.0, 200}, {0.0, 0}, {std::nan(""), 0}, {1e30, max}, {-1e30, min},
        {std::numeric_limits<double>::infinity(), max}, {9223372036854775807.0, max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(truncate_size(c.size), c.expected);
    }
}

TEST(GatewayMapping, DepthRowsMapSidesOperationsAndMarketMakers) {
    tws::DepthRow l1{.req_id = 1, .position = 3, .market_maker = "", .operation = 1, .side = 0, .price = 10.5,
                     .size = 200.0};
    EXPECT_EQ(map_depth_row(l1), (DepthOperation{"", 10.5, 200, 3, Side::ask, DepthAction::update}));

    tws::DepthRow l2{.req_id = 1, .position = 0, .market_maker = "NSDQ ", .operation = 0, .side = 1, .price = 9.99,
                     .size = 2.9, .level2 = true};
    EXPECT_EQ(map_depth_row(l2), (DepthOperation{"NSDQ ", 9.99, 2, 0, Side::bid, DepthAction::insert}));

    const struct {
        int side, operation;
        Side expected_side;
        DepthAction expected_action;
    } codes[] = {
        {1, 2, Side::bid, DepthAction::remove}, {2, 7, Side::ask, DepthAction::update},
        {-1, -1, Side::ask, DepthAction::update}, {0, 0, Side::ask, DepthAction::insert},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(testing::Message() << c.side << "/" << c.operation);
        tws::DepthRow row{.operation = c.operation, .side = c.side};
        const auto op = map_depth_row(row);
        EXPECT_EQ(op.side, c.expected_side);
        EXPECT_EQ(op.operation, c.expected_action);
    }
}

TEST(GatewayMapping, TradeTimesAreUtcTimesOfDay) {
    EXPECT_EQ(utc_time_of_day(1'700'000'000), "22:13:20");
    EXPECT_EQ(utc_time_of_day(1'700'006'400), "00:00:00");  // midnight UTC
    EXPECT_EQ(utc_time_of_day(0), "00:00:00");
    EXPECT_EQ(utc_time_of_day(-1), "23:59:59");

    tws::TickByTickLast t{.time = 1'700'000'000, .price = 10.02, .size = 150.7, .exchange = "IEX"};
    EXPECT_EQ(map_trade(t), (TradeRecord{"22:13:20", 10.02, 150, "IEX"}));
}

TEST(GatewayMapping, VolumeTicks) {
    EXPECT_EQ(volume_of(tws::TickSize{.tick_type = 8, .size = 25000.0}), (VolumeRecord{25000.0, 0.0}));
    EXPECT_EQ(volume_of(tws::TickSize{.tick_type = 8, .size = 0.0}), (VolumeRecord{0.0, 0.0}));
    EXPECT_EQ(volume_of(tws::TickSize{.tick_type = 8, .size = std::nan("")}), (VolumeRecord{0.0, 0.0}));
    EXPECT_FALSE(volume_of(tws::TickSize{.tick_type = 0, .size = 300.0}));

    const struct {
        const char* text;
        std::optional<double> vwap;
    } rt[] = {
        {"10.5;100;1700000000000;25000;10.4321;true", 10.4321},
        {"10.5;100;1700000000000;25000;;true", std::nullopt},
        {"10.5;100;1700000000000;25000", std::nullopt},
        {"10.5;100;1700000000000;25000;10.4321", 10.4321},
        {"10.5;100;1700000000000;25000; 10.4;true", std::nullopt},
        {"10.5;100;1700000000000;25000;10.4x;true", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : rt) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rt_volume_vwap(c.text), c.vwap);
        const auto record = volume_of(tws::TickString{.tick_type = 48, .value = c.text});
        EXPECT_EQ(record.has_value(), c.vwap.has_value());
        if (record) {
            EXPECT_EQ(*record, (VolumeRecord{0.0, *c.vwap}));
        }
    }
    EXPECT_FALSE(volume_of(tws::TickString{.tick_type = 45, .value = "10.5;100;1;2;3;true"}));
}

}  // namespace
}  // namespace ladderscope
