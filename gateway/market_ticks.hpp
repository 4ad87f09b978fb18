#pragma once
// The market-data stream's ticks on the market's state: TWS's halted
// (tick 49, sent without being asked for), shortable (46, generic tick 236)
// and auction ticks (34 volume, 35 price, 36 imbalance, 61 regulatory
// imbalance, generic tick 225). A value outside its documented range is
// ignored with a warning, the first of each tick type and then one in a
// hundred, so a broken gateway cannot flood the log.
//
// Tick types and generic-tick numbers:
// https://interactivebrokers.github.io/tws-api/tick_types.html (now IBKR
// Campus "Available Tick Types"), and the generic-tick table of the rust
// ibapi crate (wboayue/rust-ibapi src/market_data/realtime/generic_tick.rs:
// 225 gives 34, 35, 36 and 61; 236 gives 46 and 89).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/market_state.hpp"
#include "gateway/tws_messages.hpp"

namespace ladderscope {

inline constexpr int kAuctionVolumeTick = 34;
inline constexpr int kAuctionPriceTick = 35;
inline constexpr int kAuctionImbalanceTick = 36;
inline constexpr int kShortableTick = 46;
inline constexpr int kHaltedTick = 49;
inline constexpr int kRegulatoryImbalanceTick = 61;

// The generic ticks the market-data request asks for: RT Volume (233), the
// auction values (225) and the shortable level (236).
inline constexpr std::string_view kMarketDataGenericTicks = "233,225,236";

class MarketTicks {
public:
    explicit MarketTicks(std::string symbol) : symbol_(std::move(symbol)) {}

    // The market tick a message gives, if it is one and its value is in range.
    std::optional<MarketTick> of(const tws::TickGeneric& tick);
    std::optional<MarketTick> of(const tws::TickPrice& tick);
    std::optional<MarketTick> of(const tws::TickSize& tick);

    // Ticks ignored so far for an out-of-range value.
    std::uint64_t ignored() const noexcept { return ignored_; }

private:
    std::optional<MarketTick> checked(MarketField field, int tick_type, double value, bool in_range);

    std::string symbol_;
    std::array<std::uint64_t, 6> ignored_by_field_{};
    std::uint64_t ignored_ = 0;
};

}  // namespace ladderscope
