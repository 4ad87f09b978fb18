#include "book/market_stats.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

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

// One sample's inputs, made up from a small generator so that sizes and the
// best bid wander both ways and the bid is sometimes missing.
struct SampleInput {
    std::vector<AggregatedLevel> bids, asks;
    std::optional<double> best_bid;
};

std::vector<SampleInput> wandering_inputs(int count) {
    std::vector<SampleInput> out;
    std::uint32_t x = 12345;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    double bid = 10.0;
    for (int i = 0; i < count; ++i) {
        SampleInput in;
        const int levels = static_cast<int>(next() % 4);  // sometimes an empty side
        for (int l = 0; l < levels; ++l) in.bids.push_back(AggregatedLevel{bid, static_cast<std::int64_t>(1 + next() % 997), {}});
        for (int l = 0; l < 3 - levels / 2; ++l) in.asks.push_back(AggregatedLevel{bid + 0.01, static_cast<std::int64_t>(1 + next() % 991), {}});
        bid += 0.01 * (static_cast<int>(next() % 3) - 1);
        if (next() % 7 != 0) in.best_bid = bid;
        out.push_back(std::move(in));
    }
    return out;
}

void expect_same_bits(const StatsSample& a, const StatsSample& b) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.pressure), std::bit_cast<std::uint64_t>(b.pressure));
    ASSERT_EQ(a.pressure_z.has_value(), b.pressure_z.has_value());
    if (a.pressure_z) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*a.pressure_z), std::bit_cast<std::uint64_t>(*b.pressure_z));
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.cum5), std::bit_cast<std::uint64_t>(b.cum5));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.cum20), std::bit_cast<std::uint64_t>(b.cum20));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.cum100), std::bit_cast<std::uint64_t>(b.cum100));
    EXPECT_EQ(a.upticks, b.upticks);
    EXPECT_EQ(a.downticks, b.downticks);
}

// A state taken at any point (windows empty, filling, full and wrapped) and
// restored into a fresh MarketStats goes on exactly like the original, and
// shows the sample the original showed last.
TEST(MarketStats, RestoredStateContinuesBitForBit) {
    const auto inputs = wandering_inputs(400);
    for (const int split : {0, 3, 17, 150, 333}) {
        SCOPED_TRACE(split);
        MarketStats original;
        StatsSample last;
        for (int i = 0; i < split; ++i) {
            const auto& in = inputs[static_cast<std::size_t>(i)];
            last = original.update_stats(in.bids, in.asks, in.best_bid);
        }
        const MarketStatsState state = original.state();
        MarketStats restored;
        (void)restored.update_stats(inputs[5].bids, inputs[5].asks, 99.0);  // something to overwrite
        restored.restore(state);
        EXPECT_EQ(restored.state(), state);
        expect_same_bits(restored.current(), last);
        expect_same_bits(original.current(), last);
        for (std::size_t i = static_cast<std::size_t>(split); i < inputs.size(); ++i) {
            const auto& in = inputs[i];
            const auto a = original.update_stats(in.bids, in.asks, in.best_bid);
            const auto b = restored.update_stats(in.bids, in.asks, in.best_bid);
            expect_same_bits(a, b);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(MarketStats, StateHoldsWindowsOldestFirst) {
    MarketStats stats;
    for (int i = 1; i <= 25; ++i) (void)stats.update_stats(levels({i * 100}), levels({100}), 10.0 + 0.01 * i);
    const auto s = stats.state();
    ASSERT_EQ(s.pressure_history.size(), MarketStats::kPressureHistory);
    EXPECT_EQ(s.pressure_history.front(), 6.0);  // samples 6..25 remain
    EXPECT_EQ(s.pressure_history.back(), 25.0);
    EXPECT_EQ(s.imbalance5.size(), 5u);
    EXPECT_EQ(s.imbalance100.size(), 25u);
    EXPECT_EQ(s.tick_directions, std::vector<std::int8_t>(20, 1));
    ASSERT_TRUE(s.last_best_bid);
    EXPECT_DOUBLE_EQ(*s.last_best_bid, 10.0 + 0.01 * 25);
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
