#pragma once
// Which side of the book a trade took liquidity from: "bid" for a sale into
// the bid, "ask" for a purchase at the ask. Prices are level keys (see
// level_key), so that a price and a quote compare exactly.
//
// At or below the best bid is the bid, at or above the best ask the ask;
// strictly between them, the nearer quote; at the exact midpoint, and where
// a locked or crossed book makes both hold, the tick test: above the
// previous trade's price is the ask, below it the bid, equal to it the side
// the previous trade was given, and with no previous trade the ask. With one
// side of the book empty: at or above the best ask is the ask and anything
// else the bid, or at or below the best bid the bid and anything else the
// ask. With no book at all the trade has no side.
#include <cstdint>
#include <optional>

#include "book/order_book.hpp"

namespace ladderscope {

class TradeSideRule {
public:
    // The side of a trade at `price` with the quotes as they stand. Every
    // trade, sided or not, becomes the previous trade of the tick test.
    std::optional<Side> classify(std::int64_t price, std::optional<std::int64_t> best_bid,
                                 std::optional<std::int64_t> best_ask);

private:
    Side tick_test(std::int64_t price) const;

    std::optional<std::int64_t> previous_price_;
    std::optional<Side> previous_side_;
};

}  // namespace ladderscope
