#include "book/trade_side.hpp"

#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

constexpr std::optional<Side> bid = Side::bid;
constexpr std::optional<Side> ask = Side::ask;
constexpr std::optional<Side> unsided = std::nullopt;

struct Quote {
    std::optional<std::int64_t> bid;
    std::optional<std::int64_t> ask;
};

// Level keys: 100000 is 10.00.
constexpr Quote kBook{100000, 100400};  // 10.00 x 10.04, midpoint 10.02

TEST(TradeSideRule, ClassifiesAgainstTheQuotes) {
    struct Case {
        const char* name;
        Quote quote;
        std::int64_t price;
        std::optional<Side> side;
    };
    const Case cases[] = {
        {"at the bid", kBook, 100000, bid},
        {"below the bid", kBook, 99900, bid},
        {"at the ask", kBook, 100400, ask},
        {"above the ask", kBook, 100500, ask},
        {"inside, nearer the bid", kBook, 100100, bid},
        {"inside, one key below the midpoint", kBook, 100199, bid},
        {"inside, one key above the midpoint", kBook, 100201, ask},
        {"inside, nearer the ask", kBook, 100300, ask},
        {"only asks: at the ask", {std::nullopt, 100400}, 100400, ask},
        {"only asks: below it", {std::nullopt, 100400}, 100399, bid},
        {"only bids: at the bid", {100000, std::nullopt}, 100000, bid},
        {"only bids: above it", {100000, std::nullopt}, 100001, ask},
        {"no book", {}, 100000, unsided},
        {"keys at the ends of the range",
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}, 5, ask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TradeSideRule rule;
        EXPECT_EQ(rule.classify(c.price, c.quote.bid, c.quote.ask), c.side);
    }
}

// At the exact midpoint, and where a locked or crossed book puts a price at
// both quotes, the previous trade decides.
TEST(TradeSideRule, TiesGoByTheTickTest) {
    struct Trade {
        Quote quote;
        std::int64_t price;
        std::optional<Side> side;
    };
    struct Case {
        const char* name;
        std::vector<Trade> trades;  // the last one is the tie
    };
    const Case cases[] = {
        {"no previous trade: the ask", {{kBook, 100200, ask}}},
        {"above the previous trade: the ask", {{kBook, 100100, bid}, {kBook, 100200, ask}}},
        {"below the previous trade: the bid", {{kBook, 100300, ask}, {kBook, 100200, bid}}},
        {"equal, after a bid: the bid", {{{100000, 100800}, 100200, bid}, {kBook, 100200, bid}}},
        {"equal, after an ask: the ask", {{{99600, 100400}, 100200, ask}, {kBook, 100200, ask}}},
        {"equal, after a tie that went to the bid",
         {{kBook, 100300, ask}, {kBook, 100200, bid}, {kBook, 100200, bid}}},
        {"equal to an unsided trade: the side before it",
         {{kBook, 100000, bid}, {{}, 100200, unsided}, {kBook, 100200, bid}}},
        {"equal to an unsided first trade: the ask", {{{}, 100200, unsided}, {kBook, 100200, ask}}},
        {"locked book, above the previous trade", {{kBook, 100000, bid}, {{100200, 100200}, 100200, ask}}},
        {"crossed book, below the previous trade", {{kBook, 100400, ask}, {{100300, 100100}, 100200, bid}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TradeSideRule rule;
        for (std::size_t i = 0; i < c.trades.size(); ++i) {
            const Trade& t = c.trades[i];
            EXPECT_EQ(rule.classify(t.price, t.quote.bid, t.quote.ask), t.side) << "trade " << i;
        }
    }
}

}  // namespace
}  // namespace ladderscope
