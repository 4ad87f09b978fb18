#pragma once
// What a source says of the market's state besides the book and the tape:
// a trading halt, whether the stock can be sold short, and the opening and
// closing auctions' indicative figures. The gateway sends them (TWS's
// halted, shortable and auction ticks) one field at a time; the relay has
// none, so on its sessions the page shows none of them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ladderscope {

enum class MarketField : std::uint8_t {
    halted,                // 0 trading, 1 halted (general / regulatory), 2 halted (volatility), -1 unknown
    shortable,             // TWS's shortable level: above 2.5 easy, above 1.5 hard to borrow, else none
    auction_volume,        // shares paired at the indicative price
    auction_price,         // the indicative price; NaN: none
    auction_imbalance,     // unpaired shares: positive to buy, negative to sell
    regulatory_imbalance,  // the same as the listing exchange publishes it for order entry
};

struct MarketTick {
    MarketField field = MarketField::halted;
    double value = 0.0;
    friend bool operator==(const MarketTick&, const MarketTick&) = default;
};

namespace channel_capacity {
inline constexpr std::size_t market = 64;
}

// At or below this level of TWS's shortable tick no shares can be borrowed:
// shorting is restricted.
inline constexpr double kShortRestrictedAtOrBelow = 1.5;

// The "market-state" payload: every member present, null when not known.
struct MarketStatePayload {
    std::optional<bool> halted;
    std::optional<std::string> halt_kind;  // "regulatory" or "volatility"
    std::optional<double> shortable;
    bool short_restricted = false;
    std::optional<double> auction_volume;
    std::optional<double> auction_price;
    std::optional<double> auction_imbalance;
    std::optional<double> regulatory_imbalance;
};

// Folds one tick into the state shown.
void apply_market_tick(MarketStatePayload& state, const MarketTick& tick);

std::string to_json(const MarketStatePayload& payload);

namespace event {
inline constexpr std::string_view market_state = "market-state";
}

}  // namespace ladderscope
