#include "book/price_grouping.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "book/order_book.hpp"

namespace ladderscope {
namespace {

struct Row {
    Side side;
    double price;
    std::int64_t size;
    const char* maker;
};

OrderBook book_of(const std::vector<Row>& rows) {
    OrderBook book("TEST");
    std::int32_t position = 0;
    for (const Row& r : rows) {
        book.apply_operation(DepthOperation{r.maker, r.price, r.size, position++, r.side, DepthAction::insert});
    }
    return book;
}

using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
struct Level {
    double price;
    std::int64_t total;
    Pairs makers;
};

void expect_levels(const std::vector<AggregatedLevel>& got, const std::vector<Level>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].price, want[i].price);  // exact: the bucket's own price, no drift
        EXPECT_EQ(got[i].total_size, want[i].total);
        EXPECT_EQ(got[i].exchanges, want[i].makers);
    }
}

TEST(PriceGrouping, NamesAndStepsInLevelKeys) {
    for (const auto& g : PRICE_GROUPINGS) {
        EXPECT_EQ(price_grouping_named(g.name), g.grouping);
        EXPECT_EQ(price_grouping_name(g.grouping), g.name);
        EXPECT_EQ(price_grouping_step(g.grouping), g.step_keys);
    }
    EXPECT_EQ(price_grouping_step(PriceGrouping::nickel), 500);
    for (const char* other : {"", "0.1", "0.02", "EXACT", "auto", "1"}) {
        EXPECT_FALSE(price_grouping_named(other)) << other;
    }
}

TEST(PriceGrouping, BucketKeysRoundBidsDownAndAsksUpAtEveryEdge) {
    struct Case {
        std::int64_t key;
        std::int64_t step;
        std::int64_t bid;
        std::int64_t ask;
    };
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {100500, 500, 100500, 100500},  // on an edge: its own bucket on both sides
        {100499, 500, 100000, 100500},
        {100501, 500, 100500, 101000},
        {0, 2500, 0, 0},
        {-1, 2500, -2500, 0},  // negative keys round the same way, not toward zero
        {-2501, 2500, -5000, -2500},
        {max, 10000, max - max % 10000, max},  // an edge beyond the range keeps the key
        {min, 10000, min, min - min % 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(bucket_key(c.key, c.step, true), c.bid);
        EXPECT_EQ(bucket_key(c.key, c.step, false), c.ask);
    }
}

TEST(PriceGrouping, GroupedLevels) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::int64_t step;
        std::size_t depth;
        std::vector<Level> bids;
        std::vector<Level> asks;
    };
    const Case cases[] = {
        {"0.05 around a round price",
         {{Side::bid, 10.00, 100, "ARCA"},
          {Side::bid, 10.04, 200, "NSDQ"},
          {Side::bid, 9.99, 300, "EDGX"},
          {Side::ask, 10.05, 400, "IEX"},
          {Side::ask, 10.06, 500, "ARCA"},
          {Side::ask, 10.10, 600, "NSDQ"}},
         500,
         10,
         {{10.00, 300, {{"NSDQ", 200}, {"ARCA", 100}}}, {9.95, 300, {{"EDGX", 300}}}},
         {{10.05, 400, {{"IEX", 400}}}, {10.10, 1100, {{"NSDQ", 600}, {"ARCA", 500}}}}},
        {"0.25 around a round price",
         {{Side::bid, 10.24, 100, "ARCA"},
          {Side::bid, 10.25, 200, "NSDQ"},
          {Side::bid, 10.01, 300, "EDGX"},
          {Side::ask, 10.26, 400, "IEX"},
          {Side::ask, 10.50, 500, "ARCA"},
          {Side::ask, 10.51, 600, "NSDQ"}},
         2500,
         10,
         {{10.25, 200, {{"NSDQ", 200}}}, {10.00, 400, {{"EDGX", 300}, {"ARCA", 100}}}},
         {{10.50, 900, {{"ARCA", 500}, {"IEX", 400}}}, {10.75, 600, {{"NSDQ", 600}}}}},
        {"a maker's rows in one bucket are summed into one pair",
         {{Side::bid, 10.01, 100, "NSDQ"},
          {Side::bid, 10.02, 250, "ARCA"},
          {Side::bid, 10.03, 200, "NSDQ"},
          {Side::bid, 10.03, 50, "NSDQ"}},
         500,
         10,
         {{10.00, 600, {{"NSDQ", 350}, {"ARCA", 250}}}},
         {}},
        {"one maker with rows in two buckets",
         {{Side::bid, 10.04, 100, "NSDQ"}, {Side::bid, 10.06, 200, "NSDQ"}, {Side::ask, 10.09, 300, "NSDQ"},
          {Side::ask, 10.11, 400, "NSDQ"}},
         500,
         10,
         {{10.05, 200, {{"NSDQ", 200}}}, {10.00, 100, {{"NSDQ", 100}}}},
         {{10.10, 300, {{"NSDQ", 300}}}, {10.15, 400, {{"NSDQ", 400}}}}},
        {"a crossed book keeps each side's rounding",
         {{Side::bid, 10.07, 100, "ARCA"}, {Side::ask, 10.03, 200, "NSDQ"}},
         500,
         10,
         {{10.05, 100, {{"ARCA", 100}}}},
         {{10.05, 200, {{"NSDQ", 200}}}}},
        {"empty buckets are not levels",
         {{Side::bid, 10.00, 100, "ARCA"}, {Side::bid, 9.00, 200, "NSDQ"}, {Side::ask, 11.30, 300, "IEX"}},
         2500,
         10,
         {{10.00, 100, {{"ARCA", 100}}}, {9.00, 200, {{"NSDQ", 200}}}},
         {{11.50, 300, {{"IEX", 300}}}}},
        {"depth counts buckets, not prices",
         {{Side::bid, 10.11, 1, "A"},
          {Side::bid, 10.10, 2, "B"},
          {Side::bid, 10.09, 4, "C"},
          {Side::bid, 10.07, 8, "D"},
          {Side::bid, 10.05, 16, "E"},
          {Side::bid, 10.04, 32, "F"},
          {Side::bid, 9.90, 64, "G"}},
         500,
         2,
         {{10.10, 3, {{"B", 2}, {"A", 1}}}, {10.05, 28, {{"E", 16}, {"D", 8}, {"C", 4}}}},
         {}},
        {"sums of decimal fractions land on their bucket",
         {{Side::bid, 0.1 + 0.2, 100, "ARCA"}, {Side::ask, 0.1 + 0.2, 200, "NSDQ"}, {Side::ask, 0.7 + 0.1, 300, "IEX"}},
         1000,
         10,
         {{0.30, 100, {{"ARCA", 100}}}},
         {{0.30, 200, {{"NSDQ", 200}}}, {0.80, 300, {{"IEX", 300}}}}},
        {"a cent step merges sub-cent prices",
         {{Side::bid, 10.0049, 100, "ARCA"}, {Side::bid, 10.0001, 200, "ARCA"}, {Side::ask, 10.0101, 300, "IEX"}},
         100,
         10,
         {{10.00, 300, {{"ARCA", 300}}}},
         {{10.02, 300, {{"IEX", 300}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderBook book = book_of(c.rows);
        expect_levels(book.grouped_side(Side::bid, c.depth, c.step), c.bids);
        expect_levels(book.grouped_side(Side::ask, c.depth, c.step), c.asks);
    }
}

TEST(PriceGrouping, NoStepGivesTheExactLevelsAndTheBestPricesStayExact) {
    const OrderBook book = book_of({{Side::bid, 10.04, 100, "NSDQ"},
                                    {Side::bid, 10.04, 200, "NSDQ"},
                                    {Side::bid, 10.01, 300, "ARCA"},
                                    {Side::ask, 10.06, 400, "IEX"}});
    const auto exact = book.aggregate_side(Side::bid, 10);
    const auto same = book.grouped_side(Side::bid, 10, 0);
    ASSERT_EQ(same.size(), exact.size());
    for (std::size_t i = 0; i < exact.size(); ++i) {
        EXPECT_EQ(same[i].price, exact[i].price);
        EXPECT_EQ(same[i].exchanges, exact[i].exchanges);  // a pair per row: NSDQ twice
    }
    (void)book.grouped_side(Side::bid, 10, 500);
    EXPECT_EQ(book.best_bid(), 10.04);
    EXPECT_EQ(book.best_ask(), 10.06);
    EXPECT_TRUE(book.grouped_side(Side::ask, 0, 500).empty());
    EXPECT_TRUE(OrderBook("EMPTY").grouped_side(Side::bid, 10, 500).empty());
}

}  // namespace
}  // namespace ladderscope
