#include "book/order_book.hpp"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "book/sound_figures.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

DepthOperation op(std::int32_t position, std::uint8_t side, double price, std::int64_t size,
                  std::uint8_t operation = 0, std::string maker = "") {
    return DepthOperation{std::move(maker), price, size, position, side_from_code(side),
                          action_from_code(operation)};
}

TEST(LevelKey, RoundsHalfAwayFromZeroAndSaturates) {
    struct Case {
        double price;
        std::int64_t key;
    };
    const Case cases[] = {
        {10.00001, 100000},
        {10.00004, 100000},
        {10.00006, 100001},
        {0.00005, 1},
        {-0.00005, -1},
        {-10.00006, -100001},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.price);
        EXPECT_EQ(level_key(c.price), c.key);
    }
}

TEST(OrderBook, RowsAreKeyedByPositionAndEveryOperationCounts) {
    OrderBook book("ABAT");
    book.apply_operation(op(3, 0, 10.00, 100));
    book.apply_operation(op(3, 0, 10.50, 200));  // insert on an occupied position replaces
    ASSERT_EQ(book.row_count(Side::bid), 1u);
    EXPECT_EQ(book.best_bid(), 10.50);

    book.apply_operation(op(7, 1, 11.00, 50, 1));  // update of an empty position creates
    EXPECT_EQ(book.best_ask(), 11.00);
    book.apply_operation(op(7, 1, 11.00, 0, 1));  // size 0 removes
    EXPECT_EQ(book.row_count(Side::ask), 0u);
    book.apply_operation(op(9, 1, 0, 0, 2));  // delete of nothing still counts
    book.apply_operation(op(3, 0, 0, 5, 9));  // any code above 1 deletes
    EXPECT_EQ(book.row_count(Side::bid), 0u);
    EXPECT_EQ(book.update_count(), 6u);

    book.apply_operation(op(1, 7, 12.0, 10));  // any side other than 0 is an ask
    EXPECT_EQ(book.best_ask(), 12.0);
}

TEST(OrderBook, NanPriceIsRefusedButCounted) {
    OrderBook book;
    book.apply_operation(op(0, 0, 10.0, 100));
    book.apply_operation(op(0, 0, std::nan(""), 300));
    book.apply_operation(op(1, 0, std::nan(""), 300));
    EXPECT_EQ(book.update_count(), 3u);
    EXPECT_EQ(book.refused_count(), 2u);
    EXPECT_EQ(book.best_bid(), 10.0);
    EXPECT_EQ(book.aggregate_side(Side::bid, 10).size(), 1u);
}

// The rule every source applies, and the book applies it too: a record that
// slipped past a source is refused like a NaN price, never shown.
TEST(OrderBook, UnsoundFiguresAreRefused) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double price;
        std::int64_t size;
        bool sound;
    };
    const Case cases[] = {
        {"plain row", 10.5, 100, true},
        {"zero price", 0.0, 100, true},
        {"largest size", 10.0, kMaxSize, true},
        {"largest price", kMaxPrice, 1, true},
        {"negative size", 10.0, -500, false},
        {"most negative size", 10.0, std::numeric_limits<std::int64_t>::min(), false},
        {"size above 2^53", 10.0, kMaxSize + 1, false},
        {"largest int64 size", 10.0, std::numeric_limits<std::int64_t>::max(), false},
        {"negative price", -0.01, 100, false},
        {"price 1e308", 1e308, 100, false},
        {"infinite price", inf, 100, false},
        {"negative infinite price", -inf, 100, false},
        {"NaN price", std::nan(""), 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_sound_price(c.price) && is_sound_size(c.size), c.sound);
        OrderBook book;
        const RowChange change = book.apply_operation(op(0, 0, c.price, c.size));
        EXPECT_EQ(change.after.has_value(), c.sound);
        EXPECT_EQ(book.row_count(Side::bid), c.sound ? 1u : 0u);
        EXPECT_EQ(book.refused_count(), c.sound ? 0u : 1u);
        EXPECT_EQ(book.update_count(), 1u);
    }
    // The gateway's sizes are doubles, truncated where they are used.
    EXPECT_TRUE(is_sound_size(2.9));
    EXPECT_TRUE(is_sound_size(9007199254740992.0));
    EXPECT_FALSE(is_sound_size(18014398509481984.0));
    EXPECT_FALSE(is_sound_size(1e30));
    EXPECT_FALSE(is_sound_size(-2.9));
    EXPECT_FALSE(is_sound_size(std::nan("")));
    EXPECT_FALSE(is_sound_size(inf));
}

// A peer that names ever new positions fills a side up to the bound and no
// further; the rows there still change and go, and the refusal is logged
// once for the book, not once per row.
TEST(OrderBook, ASideHoldsAtMostItsBound) {
    testing::LogCapture logs;
    OrderBook book("ABAT");
    const auto bound = static_cast<std::int32_t>(OrderBook::kMaxRowsPerSide);
    for (std::int32_t p = 0; p < bound + 500; ++p) book.apply_operation(op(p, 0, 10.0 + p * 0.01, 100));
    EXPECT_EQ(book.row_count(Side::bid), OrderBook::kMaxRowsPerSide);
    EXPECT_EQ(book.refused_count(), 500u);
    EXPECT_EQ(book.update_count(), static_cast<std::uint64_t>(bound + 500));
    // The refused rows left nothing behind: the best bid is the last kept row.
    EXPECT_DOUBLE_EQ(*book.best_bid(), 10.0 + (bound - 1) * 0.01);

    // Rows already there still change, and the other side is not full.
    EXPECT_TRUE(book.apply_operation(op(0, 0, 9.0, 7)).after);
    EXPECT_TRUE(book.apply_operation(op(bound + 1, 1, 11.0, 7)).after);
    // A row that goes makes room for one new row.
    book.apply_operation(op(5, 0, 0, 0, 2));
    EXPECT_TRUE(book.apply_operation(op(bound + 7, 0, 9.5, 1)).after);
    EXPECT_FALSE(book.apply_operation(op(bound + 8, 0, 9.5, 1)).after);

    EXPECT_EQ(logs.count("The bid book of ABAT holds 10000 rows, the most it keeps: new rows on a full side are "
                         "ignored"),
              1u)
        << logs.all_text();
}

TEST(OrderBook, EmptyAndOneSidedBooks) {
    OrderBook book;
    EXPECT_TRUE(book.aggregate_side(Side::bid, 10).empty());
    EXPECT_FALSE(book.best_bid());
    EXPECT_FALSE(book.spread());
    book.apply_operation(op(0, 0, 10.0, 100));
    EXPECT_FALSE(book.spread());
    EXPECT_FALSE(book.best_ask());
}

TEST(OrderBook, SpreadIsNotClamped) {
    OrderBook book;
    book.apply_operation(op(0, 0, 10.05, 100));
    book.apply_operation(op(0, 1, 10.04, 100));
    ASSERT_TRUE(book.spread());
    EXPECT_NEAR(*book.spread(), -0.01, 1e-9);
}

TEST(OrderBook, LevelsMergeByRoundedKey) {
    OrderBook book;
    book.apply_operation(op(0, 0, 10.00001, 100, 0, "A"));
    book.apply_operation(op(1, 0, 10.00004, 200, 0, "B"));
    book.apply_operation(op(0, 1, 10.00004, 100, 0, "A"));
    book.apply_operation(op(1, 1, 10.00006, 200, 0, "B"));

    const auto bids = book.aggregate_side(Side::bid, 10);
    ASSERT_EQ(bids.size(), 1u);
    EXPECT_EQ(bids[0].total_size, 300);
    EXPECT_EQ(bids[0].exchanges.size(), 2u);
    EXPECT_EQ(book.aggregate_side(Side::ask, 10).size(), 2u);
}

TEST(OrderBook, PairsAreOrderedBySizeOnePairPerRow) {
    OrderBook book;
    const std::int64_t sizes[] = {100, 300, 500, 300};
    for (int i = 0; i < 4; ++i) book.apply_operation(op(i, 0, 10.0, sizes[i], 0, "MM"));
    const auto bids = book.aggregate_side(Side::bid, 10);
    ASSERT_EQ(bids.size(), 1u);
    ASSERT_EQ(bids[0].exchanges.size(), 4u);
    std::vector<std::int64_t> got;
    for (const auto& [maker, size] : bids[0].exchanges) {
        EXPECT_EQ(maker, "MM");
        got.push_back(size);
    }
    EXPECT_EQ(got, (std::vector<std::int64_t>{500, 300, 300, 100}));
    EXPECT_EQ(bids[0].total_size, 1200);
}

TEST(OrderBook, SidesSortBestFirstAndCutToDepth) {
    OrderBook book;
    for (int i = 0; i < 12; ++i) {
        book.apply_operation(op(i, 0, 10.00 + 0.01 * i, 100));
        book.apply_operation(op(i, 1, 20.00 + 0.01 * i, 100));
    }
    const auto bids = book.aggregate_side(Side::bid, 10);
    ASSERT_EQ(bids.size(), 10u);
    EXPECT_NEAR(bids.front().price, 10.11, 1e-9);
    EXPECT_NEAR(bids.back().price, 10.02, 1e-9);
    for (std::size_t i = 1; i < bids.size(); ++i) EXPECT_GT(bids[i - 1].price, bids[i].price);

    const auto asks = book.aggregate_side(Side::ask, 3);
    ASSERT_EQ(asks.size(), 3u);
    EXPECT_NEAR(asks[0].price, 20.00, 1e-9);
    EXPECT_NEAR(asks[2].price, 20.02, 1e-9);

    EXPECT_NEAR(*book.best_bid(), 10.11, 1e-9);
    EXPECT_EQ(book.aggregate_side(Side::bid, 0).size(), 0u);
    EXPECT_EQ(book.aggregate_side(Side::bid, 1000).size(), 12u);
}

TEST(OrderBook, SnapshotOverFullerBookKeepsUnnamedPositions) {
    OrderBook book;
    for (int i = 0; i < 10; ++i) book.apply_operation(op(i, 0, 10.0 - 0.01 * i, 100));
    for (int i = 0; i < 5; ++i) book.apply_operation(op(i, 0, 9.0 - 0.01 * i, 50));
    EXPECT_EQ(book.row_count(Side::bid), 10u);
    EXPECT_NEAR(*book.best_bid(), 9.95, 1e-9);
}

TEST(OrderBook, SizeSumsSaturateInsteadOfOverflowing) {
    // Sizes are at most 2^53 each, but 1024 of them at one price reach 2^63.
    OrderBook book;
    for (std::int32_t p = 0; p < 1025; ++p) book.apply_operation(op(p, 0, 10.0, kMaxSize));
    EXPECT_EQ(book.aggregate_side(Side::bid, 1)[0].total_size, std::numeric_limits<std::int64_t>::max());
}

// What each apply reports, as the liquidity tracker reads it.
TEST(OrderBook, EachApplyReportsTheRowBeforeAndAfter) {
    struct Row {
        const char* maker;
        double price;
        std::int64_t size;
    };
    struct Case {
        const char* name;
        DepthOperation op;
        std::optional<Row> before;
        std::optional<Row> after;
    };
    const Case cases[] = {
        {"insert on an empty position", op(0, 0, 10.00, 100, 0, "ARCA"), std::nullopt, Row{"ARCA", 10.00, 100}},
        {"update of the size", op(0, 0, 10.00, 60, 1, "ARCA"), Row{"ARCA", 10.00, 100}, Row{"ARCA", 10.00, 60}},
        {"another maker takes the position", op(0, 0, 10.01, 70, 0, "NSDQ"), Row{"ARCA", 10.00, 60},
         Row{"NSDQ", 10.01, 70}},
        {"a NaN price is no change", op(0, 0, std::nan(""), 5, 1, "EDGX"), std::nullopt, std::nullopt},
        {"size 0 deletes", op(0, 0, 10.01, 0, 1, "NSDQ"), Row{"NSDQ", 10.01, 70}, std::nullopt},
        {"delete of nothing", op(0, 0, 0, 0, 2), std::nullopt, std::nullopt},
        {"an ask", op(4, 1, 10.05, 10, 0, "IEX"), std::nullopt, Row{"IEX", 10.05, 10}},
        {"delete of a row", op(4, 1, 0, 0, 2), Row{"IEX", 10.05, 10}, std::nullopt},
    };
    OrderBook book;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RowChange change = book.apply_operation(c.op);
        EXPECT_EQ(change.side, c.op.side);
        ASSERT_EQ(change.before.has_value(), c.before.has_value());
        if (c.before) {
            EXPECT_EQ(change.before->market_maker, c.before->maker);
            EXPECT_EQ(change.before->price, c.before->price);
            EXPECT_EQ(change.before->size, c.before->size);
        }
        ASSERT_EQ(change.after.has_value(), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(change.after->market_maker, c.after->maker);
            EXPECT_EQ(change.after->price, c.after->price);
            EXPECT_EQ(change.after->size, c.after->size);
        }
    }
}

// The best prices are kept as rows change; they must always be what a scan
// of the rows finds (here the first level of each side).
TEST(OrderBook, BestPricesFollowEveryKindOfChange) {
    OrderBook book;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> position(0, 15);
    std::uniform_int_distribution<int> tick(0, 9);
    std::uniform_int_distribution<int> action(0, 9);
    for (int i = 0; i < 5000; ++i) {
        const std::uint8_t side = static_cast<std::uint8_t>(i % 2);
        const double base = side == 0 ? 9.90 : 10.10;
        const int what = action(rng);
        // Mostly inserts and updates (some of them moving the row), some deletes.
        const std::uint8_t operation = what < 4 ? 0 : what < 8 ? 1 : 2;
        book.apply_operation(op(position(rng), side, base + 0.01 * tick(rng), what == 9 ? 0 : 100, operation, "MM"));
        const auto bids = book.aggregate_side(Side::bid, 1);
        const auto asks = book.aggregate_side(Side::ask, 1);
        ASSERT_EQ(book.best_bid(), bids.empty() ? std::nullopt : std::optional<double>(bids[0].price)) << i;
        ASSERT_EQ(book.best_ask(), asks.empty() ? std::nullopt : std::optional<double>(asks[0].price)) << i;
    }
}

}  // namespace
}  // namespace ladderscope
