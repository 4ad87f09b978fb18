/*
 * Assigns a trade to a side from the quotes first, and falls back on the trade before it when they
 * do not decide. Each call leaves its price, and its side if it got one, for the next, so trades
 * must be classified in the order they happened.
 */
#include "book/trade_side.hpp"

namespace ladderscope {
namespace {

// Strictly between the quotes, the distances to each are positive and below
// 2^64, so unsigned differences give them exactly, whatever the keys.
int compare_to_midpoint(std::int64_t price, std::int64_t bid, std::int64_t ask) {
    const std::uint64_t to_bid = static_cast<std::uint64_t>(price) - static_cast<std::uint64_t>(bid);
    const std::uint64_t to_ask = static_cast<std::uint64_t>(ask) - static_cast<std::uint64_t>(price);
    // Comparing distances avoids a rounded midpoint: with bid 100 and ask 103, a price of 101 is 1
    // from the bid and 2 from the ask, giving -1.
    return to_bid < to_ask ? -1 : to_bid > to_ask ? 1 : 0;
}

}  // namespace

std::optional<Side> TradeSideRule::classify(std::int64_t price, std::optional<std::int64_t> best_bid,
                                            std::optional<std::int64_t> best_ask) {
    std::optional<Side> side;
    if (best_bid && best_ask) {
        const bool at_bid = price <= *best_bid;
        const bool at_ask = price >= *best_ask;
        if (at_bid && !at_ask) {
            side = Side::bid;
        } else if (at_ask && !at_bid) {
            side = Side::ask;
        } else if (at_bid && at_ask) {
            side = tick_test(price);
        } else {
            const int against_mid = compare_to_midpoint(price, *best_bid, *best_ask);
            side = against_mid < 0 ? Side::bid : against_mid > 0 ? Side::ask : tick_test(price);
        }
    } else if (best_ask) {
        side = price >= *best_ask ? Side::ask : Side::bid;
    } else if (best_bid) {
        side = price <= *best_bid ? Side::bid : Side::ask;
    }
    // Set only after the tick test has run, which would otherwise compare the price with itself.
    previous_price_ = price;
    if (side) previous_side_ = side;
    return side;
}

Side TradeSideRule::tick_test(std::int64_t price) const {
    if (!previous_price_) return Side::ask;
    if (price > *previous_price_) return Side::ask;
    if (price < *previous_price_) return Side::bid;
    // The side can still be empty here, when earlier trades came with no quotes at all; the ask is
    // then the default.
    return previous_side_.value_or(Side::ask);
}

}  // namespace ladderscope
