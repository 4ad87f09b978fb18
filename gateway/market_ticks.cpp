#include "gateway/market_ticks.hpp"

#include <cmath>
#include <limits>

#include "base/logging.hpp"

namespace ladderscope {
namespace {

constexpr std::uint64_t kWarnEvery = 100;

}  // namespace

std::optional<MarketTick> MarketTicks::checked(MarketField field, int tick_type, double value, bool in_range) {
    if (in_range) return MarketTick{field, value};
    ++ignored_;
    const std::uint64_t n = ++ignored_by_field_[static_cast<std::size_t>(field)];
    if (n == 1 || n % kWarnEvery == 0) {
        log::target(log::ibkr).warn("Ignoring IBKR tick {} for {}: value {} is out of range ({} so far)", tick_type,
                                    symbol_, value, n);
    }
    return std::nullopt;
}

std::optional<MarketTick> MarketTicks::of(const tws::TickGeneric& tick) {
    const double v = tick.value;
    switch (tick.tick_type) {
        case kHaltedTick:
            // -1 not known, 0 not halted, 1 general halt, 2 volatility halt.
            return checked(MarketField::halted, tick.tick_type, v, v == -1 || v == 0 || v == 1 || v == 2);
        case kShortableTick:
            // Levels around 3 (easy), 2 (hard to borrow) and 1 (none).
            return checked(MarketField::shortable, tick.tick_type, v, std::isfinite(v) && v >= 0 && v <= 3);
        default:
            return std::nullopt;
    }
}

std::optional<MarketTick> MarketTicks::of(const tws::TickPrice& tick) {
    if (tick.tick_type != kAuctionPriceTick) return std::nullopt;
    // TWS sends -1 (or 0) for no price: the indicative price goes.
    if (std::isfinite(tick.price) && tick.price <= 0) return MarketTick{MarketField::auction_price, std::numeric_limits<double>::quiet_NaN()};
    return checked(MarketField::auction_price, tick.tick_type, tick.price, std::isfinite(tick.price));
}

std::optional<MarketTick> MarketTicks::of(const tws::TickSize& tick) {
    const double v = tick.size;
    switch (tick.tick_type) {
        case kAuctionVolumeTick:
            return checked(MarketField::auction_volume, tick.tick_type, v, std::isfinite(v) && v >= 0);
        case kAuctionImbalanceTick:
            return checked(MarketField::auction_imbalance, tick.tick_type, v, std::isfinite(v));
        case kRegulatoryImbalanceTick:
            return checked(MarketField::regulatory_imbalance, tick.tick_type, v, std::isfinite(v));
        default:
            return std::nullopt;
    }
}

}  // namespace ladderscope
