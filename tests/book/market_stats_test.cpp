#include "book/market_stats.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

std::vector<AggregatedLevel> levels(std::initializer_list<std::int64_t> sizes) {
    std::vector<AggregatedLevel> out;
    for (auto s : sizes) out.push_back(AggregatedLevel{10.0, s, {}});
    return out;
}

TEST(MarketStats, WorkedExamples) {
    MarketStats stats;
    auto s = stats.update_stats(levels({300, 200}), levels({400, 100}), 10.0);
    EXPECT_DOUBLE_EQ(s.pressure, 1.0);
    EXPECT_FALSE(s.pressure_z);  // first sample: too little history
    EXPECT_DOUBLE_EQ(s.cum5, 0.0);
    EXPECT_EQ(s.upticks, 0u);
    EXPECT_EQ(s.downticks, 0u);

    s = stats.update_stats(levels({800, 400}), levels({300, 100}), 10.0);
    EXPECT_DOUBLE_EQ(s.pressure, 3.0);
    EXPECT_DOUBLE_EQ(s.cum5, 0.5);
}

TEST(MarketStats, EmptySides) {
    MarketStats stats;
    auto s = stats.update_stats(levels({100}), {}, 10.0);  // ask side empty
    EXPECT_DOUBLE_EQ(s.pressure, 1.0);
    EXPECT_DOUBLE_EQ(s.cum5, 1.0);
    s = stats.update_stats({}, {}, std::nullopt);  // both empty: sums keep their values
    EXPECT_DOUBLE_EQ(s.pressure, 1.0);
    EXPECT_DOUBLE_EQ(s.cum5, 1.0);
    EXPECT_DOUBLE_EQ(s.cum100, 1.0);
}

TEST(MarketStats, ZScoreAppearsAtFifthSampleAndIsZeroForFlatHistory) {
    MarketStats stats;
    StatsSample s;
    for (int i = 0; i < 4; ++i) {
        s = stats.update_stats(levels({100}), levels({100}), std::nullopt);
        EXPECT_FALSE(s.pressure_z);
    }
    s = stats.update_stats(levels({100}), levels({100}), std::nullopt);
    ASSERT_TRUE(s.pressure_z);
    EXPECT_EQ(*s.pressure_z, 0.0);

    // A jump after a flat history: population std-dev over the last values.
    s = stats.update_stats(levels({300}), levels({100}), std::nullopt);
    ASSERT_TRUE(s.pressure_z);
    // history 1,1,1,1,1,3: mean 4/3, sd sqrt(5/9)
    EXPECT_NEAR(*s.pressure_z, (3.0 - 4.0 / 3.0) / std::sqrt(5.0 / 9.0), 1e-12);
}

TEST(MarketStats, WindowsKeepRunningSums) {
    MarketStats stats;
    StatsSample s;
    for (int i = 0; i < 7; ++i) s = stats.update_stats(levels({100}), {}, std::nullopt);
    EXPECT_DOUBLE_EQ(s.cum5, 5.0);
    EXPECT_DOUBLE_EQ(s.cum20, 7.0);
    EXPECT_DOUBLE_EQ(s.cum100, 7.0);
    for (int i = 0; i < 200; ++i) s = stats.update_stats({}, levels({100}), std::nullopt);
    EXPECT_NEAR(s.cum5, -5.0, 1e-9);
    EXPECT_NEAR(s.cum20, -20.0, 1e-9);
    EXPECT_NEAR(s.cum100, -100.0, 1e-9);
}

TEST(MarketStats, BestBidTicks) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> bids;
        std::uint32_t up, down;
    };
    const Case cases[] = {
        {"up, flat, down", {10.00, 10.01, 10.01, 10.00}, 1, 1},
        {"inside dead band", {10.0, 10.000005, 10.00001}, 0, 0},
        {"gap keeps last seen", {10.00, std::nullopt, std::nullopt, 10.02}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MarketStats stats;
        StatsSample s;
        for (auto b : c.bids) s = stats.update_stats({}, {}, b);
        EXPECT_EQ(s.upticks, c.up);
        EXPECT_EQ(s.downticks, c.down);
    }
    MarketStats stats;
    StatsSample s;
    for (int i = 0; i <= 30; ++i) s = stats.update_stats({}, {}, 10.0 + 0.01 * i);
    EXPECT_EQ(s.upticks, 20u);
}

TEST(BoundedWindow, NeverGrowsPastItsPreallocation) {
    BoundedWindow<double> w(5);
    const auto capacity = w.capacity();
    EXPECT_EQ(capacity, 6u);
    double dropped = 0;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(w.push(i, dropped));
    EXPECT_TRUE(w.push(5, dropped));
    EXPECT_EQ(dropped, 0.0);
    EXPECT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0], 1.0);
    EXPECT_EQ(w[4], 5.0);
    EXPECT_EQ(w.capacity(), capacity);
}

}  // namespace
}  // namespace ladderscope
